// Real components the sensing tests start for themselves: child processes, an Xvfb server, a
// private D-Bus daemon.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fixtures {

// A child process, ended (SIGTERM, then reaped) when the object goes.
class Process {
 public:
  Process() = default;
  // `env` entries are added to (or replace in) this process's environment; descriptors without
  // FD_CLOEXEC are inherited; `quiet` sends its output to /dev/null.
  Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {}, bool quiet = false);
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  ~Process();

  pid_t pid() const { return pid_; }
  void stop();
  // Waits for the child to end by itself; its exit status, or -1.
  int wait();

 private:
  pid_t pid_ = -1;
};

// Runs a program to completion; its exit status.
int run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});

// Reads one line from a descriptor within the time limit ("" on time-out or end of file).
std::string read_line(int fd, std::chrono::milliseconds limit);

// A child that tells one line (a display number, a bus address, a window id) on a pipe whose
// write end's number replaces "{fd}" in its arguments.
struct Reporting {
  Process process;
  std::string line;  // "" when nothing came within 20 s
};
Reporting start_reporting(std::vector<std::string> argv, const std::map<std::string, std::string>& env = {},
                          bool quiet = false);

// Polls `ready` until it holds or the time is up.
template <class F>
bool eventually(F ready, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    struct timespec pause {
      0, 20'000'000
    };
    nanosleep(&pause, nullptr);
  }
  return ready();
}

struct XvfbSetup {
  std::optional<int> display{};        // a free display number when none
  std::vector<std::string> options{};  // more server options ("-extension", "X-Resource")
};

// Xvfb with one screen of the given size at depth 24.
class Xvfb {
 public:
  Xvfb(int width, int height, const XvfbSetup& setup = {});
  const std::string& display() const { return display_; }
  void stop() { server_.stop(); }

 private:
  Process server_;
  std::string display_;
};

// A private dbus-daemon of the given bus type ("system" or "session") in a temporary directory.
class DBusDaemon {
 public:
  explicit DBusDaemon(const std::string& type);
  ~DBusDaemon();
  const std::string& address() const { return address_; }

 private:
  std::string dir_;
  Process daemon_;
  std::string address_;
};

// Whether `name` is owned on the session bus at `bus` within 10 s.
bool wait_for_name(const std::string& bus, const std::string& name);

// Writes the desktop portal's screenshot permission for host programs (app id '') into the
// permission store on the session bus at `bus`; `values` as gdbus reads them ("['yes']").
bool store_screenshot_permission(const std::string& bus, const std::string& values);

}  // namespace fixtures
