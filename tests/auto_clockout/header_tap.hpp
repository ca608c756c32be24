// A loopback relay in front of the scripted service that records each request's header lines in
// the order they were sent (the service's own parser keeps them sorted by name).
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace guard_test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RequestHead {
  std::string target;  // the request line's target, undecoded
  HeaderList headers;
};

class HeaderTap {
 public:
  explicit HeaderTap(int upstream_port);
  ~HeaderTap();
  HeaderTap(const HeaderTap&) = delete;
  HeaderTap& operator=(const HeaderTap&) = delete;

  int port() const { return port_; }
  std::size_t connections();
  // The head of the n-th request; empty if it has not arrived.
  RequestHead head_of(std::size_t n);

 private:
  void accept_loop();
  void relay(int client);

  int upstream_port_;
  int listen_fd_ = -1;
  int port_ = 0;
  int stop_pipe_[2] = {-1, -1};
  std::mutex mutex_;
  std::vector<RequestHead> heads_;
  std::size_t accepted_ = 0;
  std::vector<std::thread> relays_;
  std::thread acceptor_;
};

}  // namespace guard_test
