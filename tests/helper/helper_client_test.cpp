#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "helper_client/helper_client.hpp"
#include "helper_core/hosts_block.hpp"
#include "helper_fixture.hpp"
#include "hosts/hosts.hpp"

namespace fs = std::filesystem;
using fixture::Helper;
using fixture::NamedProcess;
using fixture::read_file;
using fixture::TempDir;
using fixture::write_file;

namespace {

// Points the application at a socket and hosts file, and puts a scripted pkexec first in PATH.
struct AppEnv {
  TempDir dir;
  fs::path bin = dir.path / "bin";
  fs::path tmp = dir.path / "tmp";
  fs::path calls = dir.path / "pkexec-calls";
  std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";

  AppEnv(const fs::path& socket, const fs::path& hosts) {
    fs::create_directories(bin);
    fs::create_directories(tmp);
    ::setenv("PELMO_HELPER_SOCKET", socket.c_str(), 1);
    ::setenv("PELMO_HOSTS_FILE", hosts.c_str(), 1);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  ~AppEnv() {
    ::setenv("PATH", saved_path.c_str(), 1);
    ::unsetenv("PELMO_HELPER_SOCKET");
    ::unsetenv("PELMO_HOSTS_FILE");
    ::unsetenv("TMPDIR");
  }
  // The prompt records its arguments, then runs `body`.
  void pkexec(const std::string& body) {
    const fs::path p = bin / "pkexec";
    write_file(p, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + calls.string() + "'\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
  }
  bool prompted() const { return fs::exists(calls); }
};

// A stand-in listener that answers every connection with fixed bytes.
struct FakeHelper {
  TempDir dir;
  fs::path socket = dir.path / "fake.sock";
  int listener = -1;
  std::thread thread;

  explicit FakeHelper(std::string answer) {
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 4);
    thread = std::thread([this, answer] {
      int fd;
      while ((fd = ::accept(listener, nullptr, nullptr)) >= 0) {
        char buf[4096];
        (void)!::read(fd, buf, sizeof buf);
        (void)!::write(fd, answer.data(), answer.size());
        ::close(fd);
      }
    });
  }
  ~FakeHelper() {
    ::shutdown(listener, SHUT_RDWR);
    thread.join();
    ::close(listener);
  }
};

}  // namespace

TEST(HelperClient, StatusIsFalseWithoutAHelper) {
  TempDir t;
  AppEnv env(t.path / "missing.sock", t.path / "hosts");
  EXPECT_FALSE(helper_client::privileged_helper_status());
}

TEST(HelperClient, JudgesWhatTheHelperAnswers) {
  struct Case {
    std::string name, answer;
    bool answered;
    bool ok;
    std::optional<std::string> error;
  } cases[] = {
      {"plain", "{\"ok\":true}\n", true, true, std::nullopt},
      {"CRLF", "{\"ok\":true}\r\n", true, true, std::nullopt},
      {"trailing spaces, no newline", "  {\"ok\":false,\"error\":\"nope\"}   ", true, false, "nope"},
      {"nonsense", "hello\n", false, false, std::nullopt},
      {"nothing", "", false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeHelper fake(c.answer);
    AppEnv env(fake.socket, fake.dir.path / "hosts");
    auto r = helper_client::try_send(helper_core::Ping{});
    ASSERT_EQ(r.has_value(), c.answered) << c.name;
    if (!r) continue;
    EXPECT_EQ(r->ok, c.ok) << c.name;
    EXPECT_EQ(r->error, c.error) << c.name;
  }
}

TEST(HelperClient, NotOkWithoutAReasonReadsHelperRequestFailed) {
  FakeHelper fake("{\"ok\":false}\n");
  AppEnv env(fake.socket, fake.dir.path / "hosts");
  env.pkexec("exit 0");
  auto term = helper_client::terminate_process(12345);
  EXPECT_EQ(term.error(), "helper request failed");
  auto hosts = hosts::write_hosts_block({"a.com"});
  EXPECT_EQ(hosts.error(), "helper request failed");
  EXPECT_FALSE(env.prompted());  // an answer, even a refusal, means no fallback
}

TEST(HelperClient, TerminateWithPidZeroNeverContactsTheHelper) {
  FakeHelper fake("{\"ok\":true}\n");
  AppEnv env(fake.socket, fake.dir.path / "hosts");
  EXPECT_EQ(helper_client::terminate_process(0).error(), "invalid pid");
  // pid values that kill(2) would read as process groups never reach kill either.
  EXPECT_EQ(helper_client::terminate_process(0xFFFFFFFFu).error(), "invalid pid");
}

TEST(HelperClient, TerminateGoesThroughTheRunningHelper) {
  Helper h;
  AppEnv env(h.socket, h.hosts);
  TempDir bus;
  NamedProcess guarded({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=unix:tmpdir=" + bus.path.string()},
                       "");
  EXPECT_EQ(helper_client::terminate_process(static_cast<std::uint32_t>(guarded.pid)).error(),
            "refusing to terminate protected process 'dbus-daemon'");
  EXPECT_FALSE(guarded.ended(100));
  NamedProcess plain("Safari");
  EXPECT_TRUE(helper_client::terminate_process(static_cast<std::uint32_t>(plain.pid)).ok());
  EXPECT_TRUE(plain.killed());
}

TEST(HelperClient, TerminateWithoutAHelperKillsLocally) {
  TempDir t;
  AppEnv env(t.path / "missing.sock", t.path / "hosts");
  NamedProcess own("WindowServer");  // no name check on this path
  EXPECT_TRUE(helper_client::terminate_process(static_cast<std::uint32_t>(own.pid)).ok());
  EXPECT_TRUE(own.killed());
  EXPECT_EQ(helper_client::terminate_process(static_cast<std::uint32_t>(fixture::vanished_pid())).error(),
            "kill failed (exit Some(1))");
}

TEST(HelperClient, InstallWithTheHelperRunningShowsNoPrompt) {
  Helper h;
  AppEnv env(h.socket, h.hosts);
  env.pkexec("exit 1");
  EXPECT_TRUE(helper_client::install_privileged_helper().ok());
  EXPECT_FALSE(env.prompted());
}

TEST(HelperClient, InstallRunsTheHelperBesideTheApplication) {
  TempDir t;
  AppEnv env(t.path / "missing.sock", t.path / "hosts");
  const fs::path app = t.path / "app dir" / "pelmo-desktop";
  fs::create_directories(app.parent_path());
  const fs::path helper = app.parent_path() / "pelmo-helper";

  EXPECT_EQ(helper_client::install_helper_beside(app).error(), "helper binary not found at " + helper.string());
  EXPECT_EQ(helper_client::install_helper_beside("pelmo-desktop").error(), "no parent dir for current exe");

  write_file(helper, "");
  env.pkexec("exit 0");
  if (::getuid() == 0) {  // the temporary tree is root's alone only to root
    EXPECT_TRUE(helper_client::install_helper_beside(app).ok());
    EXPECT_EQ(read_file(env.calls), helper.string() + "\ninstall\n");
    env.pkexec("exit 126");
    EXPECT_EQ(helper_client::install_helper_beside(app).error(), "admin authorization was cancelled or failed");
    fs::remove(env.calls);
    ASSERT_EQ(::chown(helper.parent_path().c_str(), 65534, 65534), 0);
  }
  // An AppImage's or an unpacked build's helper is the user's: no prompt, and what to do instead.
  EXPECT_EQ(helper_client::install_helper_beside(app).error(),
            "the helper cannot be run as root from this copy of Pelmo HR (" + helper.parent_path().string() +
                " is owned by uid " + std::to_string(::getuid() == 0 ? 65534 : ::getuid()) +
                "); install the pelmo-desktop package, which brings the helper with it");
  EXPECT_FALSE(env.prompted());
}

TEST(HostsCommands, WriteThenReadThroughTheHelper) {
  Helper h("127.0.0.1 localhost\n");
  AppEnv env(h.socket, h.hosts);
  ASSERT_TRUE(hosts::write_hosts_block({"Zeta.com", "www.alpha.org", "bad domain"}).ok());
  auto read = hosts::read_hosts_block();
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, (std::vector<std::string>{"alpha.org", "zeta.com"}));
}

TEST(HostsCommands, ReadOfAnUnreadableFileIsEmpty) {
  TempDir t;
  AppEnv env(t.path / "missing.sock", t.path);  // a directory cannot be read as text
  auto read = hosts::read_hosts_block();
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(read->empty());
}

// Without the daemon the prompt runs the helper beside this program, which rewrites the block from
// the domains alone. The stand-in prompt keeps the environment, so the helper writes the test's
// file; the real pkexec clears it, and a package build never reads PELMO_HOSTS_FILE.
TEST(HostsCommands, WithoutTheHelperThePromptedHelperWritesTheBlockFromTheDomainsAlone) {
  if (::getuid() != 0) GTEST_SKIP() << "the prompt runs only a helper root alone controls";
  TempDir t;
  const fs::path hosts = t.path / "hosts";
  write_file(hosts, "127.0.0.1 localhost\r\n");
  AppEnv env(t.path / "missing.sock", hosts);
  // A temporary folder that leads to a file root must never read or write.
  write_file(t.path / "shadow", "root:secret\n");
  fs::remove(env.tmp);
  fs::create_symlink(t.path / "shadow", env.tmp);
  env.pkexec("exec \"$@\"");
  ASSERT_TRUE(hosts::write_hosts_block({"example.com", "evil.com\n1.2.3.4 bank.com", "a#b.com", "my site.com"}).ok());
  EXPECT_EQ(read_file(hosts), "127.0.0.1 localhost\n" + std::string(helper_core::kBlockStart) +
                                  "\n127.0.0.1 example.com\n127.0.0.1 www.example.com\n::1 example.com\n"
                                  "::1 www.example.com\n" +
                                  std::string(helper_core::kBlockEnd) + "\n");
  EXPECT_EQ(read_file(env.calls), fs::canonical(PELMO_HELPER_BIN).string() + "\nwrite-hosts\n");
  EXPECT_EQ(read_file(t.path / "shadow"), "root:secret\n");
}

TEST(HostsCommands, FallbackFailuresLeaveTheFileAlone) {
  if (::getuid() != 0) GTEST_SKIP() << "the prompt runs only a helper root alone controls";
  struct Case {
    std::string name, pkexec;
    bool unwritable;
    std::string error;
  } cases[] = {
      {"prompt cancelled", "exit 126", false, "admin authorization was cancelled or failed"},
      {"the write failed after approval", "exec \"$@\"", true, "admin authorization was cancelled or failed"},
      {"no prompt program", "", false, "pkexec: No such file or directory"},
  };
  for (const auto& c : cases) {
    TempDir t;
    const fs::path hosts = t.path / "hosts";
    write_file(hosts, "keep\n");
    AppEnv env(t.path / "missing.sock", c.unwritable ? t.path / "no-such-dir" / "hosts" : hosts);
    if (!c.pkexec.empty()) env.pkexec(c.pkexec);
    EXPECT_EQ(hosts::write_hosts_block({"example.com"}).error(), c.error) << c.name;
    EXPECT_EQ(read_file(hosts), "keep\n") << c.name;
  }
}
