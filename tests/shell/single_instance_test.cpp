#include "shell/single_instance.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace {

namespace si = shell::single_instance;

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pelmo-si-XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ / "guard.sock";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_, path_;
};

TEST_F(SingleInstance, SecondLaunchIsHandedToTheListener) {
  auto fd = si::listen_at(path_);
  ASSERT_TRUE(fd.ok()) << fd.error();
  std::optional<std::string> received;
  std::thread primary([&] {
    pollfd p{*fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    received = si::accept_one(*fd, 2000);
  });
  EXPECT_TRUE(si::hand_over(path_, R"({"argv":["pelmo-desktop"]})", 3000));
  primary.join();
  EXPECT_EQ(received, R"({"argv":["pelmo-desktop"]})");
  close(*fd);
}

TEST_F(SingleInstance, NoListenerMeansNoHandOver) {
  EXPECT_FALSE(si::hand_over(path_, "x", 500));  // nothing there
  // A socket file left by a process that died: nobody accepts.
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, path_.c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(s);
  EXPECT_FALSE(si::hand_over(path_, "x", 500));
  // ...and the next instance takes the path over.
  auto fd = si::listen_at(path_);
  ASSERT_TRUE(fd.ok()) << fd.error();
  close(*fd);
}

TEST_F(SingleInstance, AnInstanceThatNeverAnswersTimesOut) {
  auto fd = si::listen_at(path_);  // listening, but nobody accepts
  ASSERT_TRUE(fd.ok());
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(si::hand_over(path_, "x", 300));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  close(*fd);
}

TEST_F(SingleInstance, SocketIsPrivateToTheUser) {
  auto fd = si::listen_at(path_);
  ASSERT_TRUE(fd.ok());
  auto perms = std::filesystem::status(path_).permissions();
  using P = std::filesystem::perms;
  EXPECT_EQ(perms & (P::group_all | P::others_all), P::none);
  close(*fd);
}

TEST_F(SingleInstance, OverlongPathIsRefused) {
  auto fd = si::listen_at(dir_ / std::string(200, 'x'));
  EXPECT_FALSE(fd.ok());
  EXPECT_FALSE(si::hand_over(dir_ / std::string(200, 'x'), "x", 100));
}

TEST_F(SingleInstance, WithoutARuntimeDirectoryAPrivateOneOfTheUsersIsUsed) {
  namespace fs = std::filesystem;
  const fs::path dir = dir_ / ("com.pelmo.hr.desktop-" + std::to_string(geteuid()));
  auto private_dir = [&](fs::perms perms) {
    fs::create_directory(dir);
    fs::permissions(dir, perms);
  };
  struct Case {
    const char* name;
    std::function<void()> prepare;
    bool accepted;
  } cases[] = {
      {"made afresh", [] {}, true},
      {"already there, private", [&] { private_dir(fs::perms::owner_all); }, true},
      {"open to the group", [&] { private_dir(fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec); },
       false},
      {"a link to a private directory",
       [&] {
         fs::create_directory(dir_ / "elsewhere");
         fs::permissions(dir_ / "elsewhere", fs::perms::owner_all);
         fs::create_directory_symlink(dir_ / "elsewhere", dir);
       },
       false},
      {"a file", [&] { std::ofstream(dir.string()) << "x"; }, false},
      // Only root can hand a directory to another user; for anyone else it stays theirs.
      {"another user's",
       [&] {
         private_dir(fs::perms::owner_all);
         if (geteuid() == 0) {
           ASSERT_EQ(chown(dir.c_str(), 4242, 4242), 0);
         }
       },
       geteuid() != 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::remove_all(dir_ / "elsewhere");
    c.prepare();
    auto got = si::private_dir_in(dir_);
    EXPECT_EQ(got.has_value(), c.accepted);
    if (got) {
      EXPECT_EQ(*got, dir);
      struct stat st {};
      ASSERT_EQ(lstat(dir.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
  }
  // The guard's socket goes there when the session gives no runtime directory.
  fs::remove_all(dir);
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  std::string saved = runtime ? runtime : "";
  const char* tmp = getenv("TMPDIR");
  std::string saved_tmp = tmp ? tmp : "";
  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", dir_.c_str(), 1);
  EXPECT_EQ(si::socket_path(), dir / "com.pelmo.hr.desktop.sock");
  if (runtime) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  if (tmp)
    setenv("TMPDIR", saved_tmp.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

// A first instance in a process of its own: it claims the guard, says so on a pipe, then answers
// launches until it is stopped or killed.
struct FirstInstance {
  pid_t pid = -1;

  explicit FirstInstance(const std::filesystem::path& path) {
    int ready[2];
    if (pipe(ready) != 0) throw std::runtime_error("pipe");
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      auto claimed = si::claim(path, "first", 500);
      char taken = claimed.listen_fd >= 0 ? 'y' : 'n';
      if (write(ready[1], &taken, 1) != 1) _exit(1);
      for (;;) {
        pollfd p{claimed.listen_fd, POLLIN, 0};
        if (poll(&p, 1, -1) == 1) si::accept_one(claimed.listen_fd, 1000);
      }
    }
    close(ready[1]);
    char taken = 'n';
    if (read(ready[0], &taken, 1) != 1 || taken != 'y') throw std::runtime_error("the first instance has no guard");
    close(ready[0]);
  }
  ~FirstInstance() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

TEST_F(SingleInstance, ABusyInstanceKeepsItsGuardAndADeadOneLosesIt) {
  {
    FirstInstance first(path_);
    auto answered = si::claim(path_, "second", 500);
    EXPECT_TRUE(answered.handed_over);

    // Stopped (or its main loop blocked) past the time limit: the launch waits in its queue.
    kill(first.pid, SIGSTOP);
    auto start = std::chrono::steady_clock::now();
    auto busy = si::claim(path_, "third", 500);
    EXPECT_TRUE(busy.handed_over);
    EXPECT_EQ(busy.listen_fd, -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    kill(first.pid, SIGCONT);
  }
  // Its socket is left behind, but its lock went with it.
  auto taken = si::claim(path_, "fourth", 500);
  EXPECT_FALSE(taken.handed_over);
  ASSERT_GE(taken.listen_fd, 0) << taken.problem;
  EXPECT_GE(taken.lock_fd, 0);
  close(taken.listen_fd);
  close(taken.lock_fd);
}

}  // namespace
