#include "shell/single_instance.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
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

}  // namespace
