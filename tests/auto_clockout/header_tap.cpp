#include "header_tap.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace guard_test {
namespace {

int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

RequestHead parse_head(const std::string& head) {
  RequestHead parsed;
  HeaderList& list = parsed.headers;
  std::size_t at = head.find("\r\n");
  std::size_t sp1 = head.find(' ');
  std::size_t sp2 = head.find(' ', sp1 + 1);
  if (sp1 < at && sp2 < at) parsed.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
  while (at != std::string::npos) {
    std::size_t start = at + 2;
    std::size_t end = head.find("\r\n", start);
    if (end == std::string::npos || end == start) break;
    std::string line = head.substr(start, end - start);
    std::size_t colon = line.find(':');
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    list.emplace_back(line.substr(0, colon), value);
    at = end;
  }
  return parsed;
}

}  // namespace

HeaderTap::HeaderTap(int upstream_port) : upstream_port_(upstream_port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::pipe(stop_pipe_) != 0)
    throw std::runtime_error("header tap: cannot listen");
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HeaderTap::~HeaderTap() {
  (void)::write(stop_pipe_[1], "x", 1);
  acceptor_.join();
  for (auto& t : relays_) t.join();
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

std::size_t HeaderTap::connections() {
  std::lock_guard lock(mutex_);
  return accepted_;
}

RequestHead HeaderTap::head_of(std::size_t n) {
  std::lock_guard lock(mutex_);
  return n < heads_.size() ? heads_[n] : RequestHead{};
}

void HeaderTap::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mutex_);
    ++accepted_;
    relays_.emplace_back([this, client] { relay(client); });
  }
}

void HeaderTap::relay(int client) {
  int upstream = connect_loopback(upstream_port_);
  std::string head;
  bool head_done = false;
  char buf[16384];
  pollfd fds[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
  while (upstream >= 0) {
    if (::poll(fds, 3, -1) < 0) continue;
    if (fds[2].revents) break;
    int from = fds[0].revents ? client : fds[1].revents ? upstream : -1;
    if (from < 0) continue;
    ssize_t n = ::recv(from, buf, sizeof buf, 0);
    if (n <= 0) break;
    if (from == client && !head_done) {
      head.append(buf, static_cast<std::size_t>(n));
      if (head.find("\r\n\r\n") != std::string::npos) {
        head_done = true;
        std::lock_guard lock(mutex_);
        heads_.push_back(parse_head(head));
      }
    }
    if (!send_all(from == client ? upstream : client, buf, static_cast<std::size_t>(n))) break;
  }
  if (upstream >= 0) ::close(upstream);
  ::close(client);
}

}  // namespace guard_test
