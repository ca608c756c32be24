#include "fixtures.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace fixtures {

Process::Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, bool quiet) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : env) merged[name] = value;
  std::vector<std::string> env_text;
  for (const auto& [name, value] : merged) env_text.push_back(name + "=" + value);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Children get no stdin, so nothing waits on a terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so that a stop reaches the python grandchildren too.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  int rc = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
}

Process::Process(Process&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

Process::~Process() { stop(); }

void Process::stop() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

int Process::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  pid_t done = waitpid(pid_, &status, 0);
  pid_ = -1;
  return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  Process p(argv, env);
  return p.wait();
}

std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
    char c;
    if (read(fd, &c, 1) != 1) return "";
    if (c == '\n') return line;
    line += c;
  }
}

Reporting start_reporting(std::vector<std::string> argv, const std::map<std::string, std::string>& env, bool quiet) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  for (auto& arg : argv)
    if (auto at = arg.find("{fd}"); at != std::string::npos) arg.replace(at, 4, std::to_string(fds[1]));
  Reporting started;
  try {
    started.process = Process(argv, env, quiet);
  } catch (...) {
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  close(fds[1]);
  started.line = read_line(fds[0], std::chrono::seconds(20));
  close(fds[0]);
  return started;
}

Xvfb::Xvfb(int width, int height, const XvfbSetup& setup) {
  std::vector<std::string> args = {"Xvfb"};
  if (setup.display) args.push_back(":" + std::to_string(*setup.display));
  args.insert(args.end(),
              {"-displayfd", "{fd}", "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
               "-noreset", "-nolisten", "tcp"});
  args.insert(args.end(), setup.options.begin(), setup.options.end());
  auto started = start_reporting(args, {}, true);
  server_ = std::move(started.process);
  if (started.line.empty()) throw std::runtime_error("Xvfb did not start");
  display_ = ":" + started.line;
}

DBusDaemon::DBusDaemon(const std::string& type) {
  char pattern[] = "/tmp/pelmo-bus-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
  dir_ = pattern;
  std::ofstream(dir_ + "/bus.conf") << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                                       "1.0//EN\"\n"
                                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                       "<busconfig><type>"
                                    << type << "</type><listen>unix:path=" << dir_
                                    << "/bus</listen><auth>EXTERNAL</auth>"
                                       "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  auto started = start_reporting(
      {"dbus-daemon", "--config-file=" + dir_ + "/bus.conf", "--nofork", "--print-address={fd}"}, {}, true);
  daemon_ = std::move(started.process);
  address_ = started.line;
  if (address_.empty()) throw std::runtime_error("dbus-daemon did not start");
}

DBusDaemon::~DBusDaemon() {
  daemon_.stop();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

bool wait_for_name(const std::string& bus, const std::string& name) {
  return run({"gdbus", "wait", "--session", "--timeout", "10", name}, {{"DBUS_SESSION_BUS_ADDRESS", bus}}) == 0;
}

bool store_screenshot_permission(const std::string& bus, const std::string& values) {
  return run({"gdbus", "call", "--session", "-d", "org.freedesktop.impl.portal.PermissionStore", "-o",
              "/org/freedesktop/impl/portal/PermissionStore", "-m",
              "org.freedesktop.impl.portal.PermissionStore.SetPermission", "screenshot", "true", "screenshot", "''",
              values},
             {{"DBUS_SESSION_BUS_ADDRESS", bus}}) == 0;
}

}  // namespace fixtures
