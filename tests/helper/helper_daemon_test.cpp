#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <chrono>
#include <thread>

#include "helper_core/hosts_block.hpp"
#include "helper_core/protocol.hpp"
#include "helper_fixture.hpp"
#include "helper_log.hpp"
#include "install.hpp"
#include "ops.hpp"
#include "peer.hpp"
#include "platform/file_trust.hpp"
#include "platform/service_manager.hpp"

using fixture::Fd;
using fixture::Helper;
using fixture::NamedProcess;
using fixture::read_file;

namespace {

const std::string kOk = "{\"ok\":true}\n";
const std::string kBad = "{\"ok\":false,\"error\":\"bad request\"}\n";
const std::string kPing = "{\"op\":\"ping\"}\n";

std::string kill_request(pid_t pid) { return "{\"op\":\"kill\",\"pid\":" + std::to_string(pid) + "}\n"; }

std::string block_for(const std::vector<std::string>& domains) {
  std::string b(helper_core::kBlockStart);
  for (const auto& d : domains) {
    b += "\n127.0.0.1 " + d + "\n127.0.0.1 www." + d + "\n::1 " + d + "\n::1 www." + d;
  }
  return b + "\n" + std::string(helper_core::kBlockEnd) + "\n";
}

struct HelperRun {
  int status;
  std::string err;
};

// Runs pelmo-helper with the arguments, extra environment entries and, when given, as another
// user; collects its standard error.
HelperRun run_helper(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                     std::optional<uid_t> as = std::nullopt) {
  int err_pipe[2];
  if (::pipe(err_pipe) != 0) return {-1, "pipe"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(err_pipe[1], 2);
    ::close(err_pipe[0]);
    if (as && ::setuid(*as) != 0) ::_exit(99);
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(PELMO_HELPER_BIN)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(98);
  }
  ::close(err_pipe[1]);
  HelperRun r{-1, {}};
  char buf[512];
  ssize_t got;
  while ((got = ::read(err_pipe[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<std::size_t>(got));
  ::close(err_pipe[0]);
  int st = 0;
  ::waitpid(child, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

bool log_has(const std::filesystem::path& log, const std::string& line) {
  std::istringstream in(read_file(log));
  for (std::string l; std::getline(in, l);) {
    if (l == line) return true;
  }
  return false;
}

}  // namespace

TEST(HelperCommandLine, UnknownOrMissingModePrintsUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string got;
  } cases[] = {{{}, ""}, {{"serve"}, "serve"}, {{"run", "extra"}, "run"}};
  for (const auto& c : cases) {
    const HelperRun r = run_helper(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "usage: pelmo-helper [install|uninstall|run|daemon] (got '" + c.got + "')\n");
  }
}

TEST(HelperCommandLine, AnUnbindableSocketEndsTheProcessForTheServiceManagerToRestart) {
  fixture::TempDir t;
  const std::string socket = (t.path / "no-such-dir" / "h.sock").string();
  const auto log = t.path / "helper.log";
  const HelperRun r = run_helper({"run"}, {"PELMO_HELPER_SOCKET=" + socket, "PELMO_HELPER_LOG=" + log.string()});
  EXPECT_EQ(r.status, 0);
  const std::string line = "bind " + socket + " failed: No such file or directory";
  // Only root's own file is the log; run as anyone else the line goes to standard error.
  if (::getuid() == 0) {
    EXPECT_TRUE(log_has(log, line));
  } else {
    EXPECT_EQ(r.err, line + "\n");
  }
}

TEST(HelperCommandLine, InstallWithoutAdministratorRightsFails) {
  if (::getuid() == 0) {
    // Root could install for real; run it as an ordinary user instead.
    const HelperRun r = run_helper({"install"}, {}, 65534);
    ASSERT_NE(r.status, 99) << "could not become an ordinary user";
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("pelmo-helper: ")) << r.err;
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  } else {
    const HelperRun r = run_helper({"install"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("pelmo-helper: ")) << r.err;
  }
}

TEST(HelperDaemon, AnswersEachExchangeOnce) {
  Helper h;
  struct Case {
    std::string name, sent;
    bool end_stream;
    std::string answer;
  } cases[] = {
      {"ping", "{\"op\":\"ping\"}\n", false, kOk},
      {"no trailing newline, stream ended", "{\"op\":\"ping\"}", true, kOk},
      {"CRLF", "{\"op\":\"ping\"}\r\n", false, kOk},
      {"two lines: only the first runs", "{\"op\":\"kill\",\"pid\":0}\n{\"op\":\"ping\"}\n", false,
       "{\"ok\":false,\"error\":\"invalid pid\"}\n"},
      {"write_hosts without domains", "{\"op\":\"write_hosts\"}\n", false, kBad},
      {"empty line", "\n", false, kBad},
      {"empty stream", "", true, kBad},
      {"invalid JSON", "{op:ping}\n", false, kBad},
      {"NUL byte", std::string("{\"op\":\0\"ping\"}\n", 15), false, kBad},
      {"invalid UTF-8", "{\"op\":\"\xC0\xAFping\"}\n", false, kBad},
      {"deep nesting", "{\"op\":\"ping\",\"x\":" + std::string(100000, '[') + "\n", false, kBad},
      {"pid past the system's range", "{\"op\":\"kill\",\"pid\":4294967295}\n", false,
       "{\"ok\":false,\"error\":\"invalid pid\"}\n"},
      {"pid past 64 bits", "{\"op\":\"kill\",\"pid\":99999999999999999999}\n", false, kBad},
  };
  for (const auto& c : cases) EXPECT_EQ(h.send(c.sent, c.end_stream), c.answer) << c.name;
  EXPECT_EQ(read_file(h.hosts), "127.0.0.1 localhost\n");
}

TEST(HelperDaemon, OversizedRequestsAreRefusedAndServingGoesOn) {
  Helper h;
  std::string many = "{\"op\":\"write_hosts\",\"domains\":[";
  for (int i = 0; i < 100000; ++i) many += (i ? ",\"d" : "\"d") + std::to_string(i) + ".com\"";
  many += "]}\n";
  std::string huge(10 << 20, 'x');
  for (const std::string* sent : {&many, &huge}) {
    const std::string answer = h.send(*sent);
    EXPECT_TRUE(answer == kBad || answer.empty()) << answer;
    EXPECT_EQ(h.send("{\"op\":\"ping\"}\n"), kOk);
  }
  EXPECT_EQ(read_file(h.hosts), "127.0.0.1 localhost\n");
}

TEST(HelperDaemon, WritesTheHostsBlock) {
  const std::string S(helper_core::kBlockStart), E(helper_core::kBlockEnd);
  struct Case {
    std::string name, before, domains, after;
  } cases[] = {
      {"one set for three spellings", "127.0.0.1 localhost\n",
       R"(["Example.com","www.example.com","http://example.com/x"])",
       "127.0.0.1 localhost\n" + block_for({"example.com"})},
      {"[] removes the block and nothing else", "a\n" + block_for({"x.com"}) + "b\n", "[]", "a\nb\n"},
      {"CRLF becomes LF", "a\r\nb\r\n", R"(["x.com"])", "a\nb\n" + block_for({"x.com"})},
      {"no final newline keeps the last line", "a\nlast", "[]", "a\nlast\n"},
      {"start marker with spaces around", "a\n  " + S + " \n127.0.0.1 old.com\n" + E + "\n", R"(["new.com"])",
       "a\n" + block_for({"new.com"})},
      {"hostile domains never reach the file", "a\n",
       R"(["evil.com\n1.2.3.4 bank.com","a#b.com","my site.com","x\u0001.com","ok.com"])",
       "a\n" + block_for({"ok.com"})},
  };
  for (const auto& c : cases) {
    Helper h(c.before);
    EXPECT_EQ(h.send("{\"op\":\"write_hosts\",\"domains\":" + c.domains + "}\n"), kOk) << c.name;
    EXPECT_EQ(read_file(h.hosts), c.after) << c.name;
  }
}

TEST(HelperDaemon, HostsReplacementKeepsModeAndLeavesNoTemporaryFile) {
  Helper h("a\n");
  ASSERT_EQ(::chmod(h.hosts.c_str(), 0640), 0);
  EXPECT_EQ(h.send(R"({"op":"write_hosts","domains":["x.com"]})"
                   "\n"),
            kOk);
  struct stat st {};
  ASSERT_EQ(::stat(h.hosts.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, ::getuid());
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(h.dir.path)) ++entries;
  EXPECT_EQ(entries, 2);  // the socket and the hosts file
}

TEST(HelperDaemon, AHostsFileMountedOnItsOwnIsWrittenInPlace) {
  if (::getuid() != 0 || !Helper::namespaces_work()) GTEST_SKIP() << "needs a mount namespace";
  fixture::TempDir t;
  const auto mounted = t.path / "mounted-hosts";
  const std::string kept = "127.0.0.1 localhost\n# a line longer than what the last write adds\n";
  fixture::write_file(mounted, kept);
  // Renaming over a mount point fails, as with the hosts file of a container.
  Helper h("unused\n", "mount --bind '" + mounted.string() + "' \"$PELMO_HOSTS_FILE\"");
  EXPECT_EQ(h.send(R"({"op":"write_hosts","domains":["x.com"]})"
                   "\n"),
            kOk);
  EXPECT_EQ(read_file(mounted), kept + block_for({"x.com"}));
  EXPECT_EQ(h.send(R"({"op":"write_hosts","domains":[]})"
                   "\n"),
            kOk);
  EXPECT_EQ(read_file(mounted), kept);
  EXPECT_EQ(read_file(h.hosts), "unused\n");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(h.dir.path)) ++entries;
  EXPECT_EQ(entries, 2);  // no temporary file left beside it
}

// A protected process is judged by the program it runs and where that lies, never by the name it
// gives itself: a blocked application calling itself "gnome-shell" is ended.
TEST(HelperDaemon, RefusesProtectedProcessesAndEndsOthers) {
  Helper h;
  fixture::TempDir t;
  const auto copy = t.path / "dbus-daemon";
  std::filesystem::copy_file("/usr/bin/dbus-daemon", copy);
  ::chmod(copy.c_str(), 0755);
  const std::vector<std::string> bus_args{"--session", "--nofork", "--address=unix:tmpdir=" + t.path.string()};
  auto with = [](std::string program, std::vector<std::string> args) {
    args.insert(args.begin(), std::move(program));
    return args;
  };
  struct Case {
    std::string name;
    std::function<std::unique_ptr<NamedProcess>()> start;
    std::string refused_as;  // "" when it is ended
  } cases[] = {
      {"the system's dbus-daemon",
       [&] { return std::make_unique<NamedProcess>(with("/usr/bin/dbus-daemon", bus_args), ""); }, "dbus-daemon"},
      {"a copy of it elsewhere", [&] { return std::make_unique<NamedProcess>(with(copy, bus_args), ""); }, ""},
      {"a program renamed gnome-shell", [] { return std::make_unique<NamedProcess>("gnome-shell"); }, ""},
      {"a program renamed WindowServer", [] { return std::make_unique<NamedProcess>("WindowServer"); }, ""},
      {"a system program calling itself Xorg",
       [] {
         return std::make_unique<NamedProcess>(std::vector<std::string>{"/usr/bin/sleep", "600"}, "Xorg");
       },
       ""},
      {"Safari", [] { return std::make_unique<NamedProcess>("Safari"); }, ""},
  };
  for (const auto& c : cases) {
    auto p = c.start();
    const std::string answer = h.send(kill_request(p->pid));
    if (!c.refused_as.empty()) {
      EXPECT_EQ(answer, "{\"ok\":false,\"error\":\"refusing to terminate protected process '" + c.refused_as + "'\"}\n")
          << c.name;
      EXPECT_FALSE(p->ended(100)) << c.name;
    } else {
      EXPECT_EQ(answer, kOk) << c.name;
      EXPECT_TRUE(p->killed()) << c.name;
    }
  }
  // A kernel thread runs no program: its name is what counts.
  if (::getuid() == 0 && read_file("/proc/2/comm") == "kthreadd\n") {
    EXPECT_EQ(h.send(kill_request(2)),
              "{\"ok\":false,\"error\":\"refusing to terminate protected process 'kthreadd'\"}\n");
  }
}

TEST(HelperDaemon, AThreadIsJudgedByTheProgramOfItsProcess) {
  Helper h;
  std::unique_ptr<NamedProcess> p;
  const pid_t tid = NamedProcess::with_thread("WindowServer", "gnome-shell", p);
  ASSERT_GT(tid, 0);
  ASSERT_NE(tid, p->pid);
  EXPECT_EQ(h.send(kill_request(tid)), kOk);
  EXPECT_TRUE(p->killed());
}

TEST(HelperDaemon, KillOfAMissingProcessReportsKillsExitStatus) {
  Helper h;
  EXPECT_EQ(h.send("{\"op\":\"kill\",\"pid\":" + std::to_string(fixture::vanished_pid()) + "}\n"),
            "{\"ok\":false,\"error\":\"kill failed (exit Some(1))\"}\n");
}

TEST(HelperDaemon, ASilentClientHoldsTheNextOneAtMostForTheTimeLimit) {
  Helper h;
  std::string silent_answer = "unset";
  std::thread silent([&] { silent_answer = h.send("", false); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(h.send("{\"op\":\"ping\"}\n"), kOk);
  const auto waited = std::chrono::steady_clock::now() - start;
  silent.join();
  EXPECT_EQ(silent_answer, "");  // closed without an answer
  EXPECT_LT(waited, std::chrono::seconds(8));
}

// What a client running as `uid` gets: "refused" when it cannot even connect, else the answer.
std::string answer_as(uid_t uid, const Helper& h, const std::string& request = kPing) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::setuid(uid) != 0) ::_exit(3);
    const std::string answer = fixture::can_connect(h.socket) ? h.send(request) : "refused";
    (void)!::write(pipe_fds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string answer;
  char buf[256];
  ssize_t got;
  while ((got = ::read(pipe_fds[0], buf, sizeof buf)) > 0) answer.append(buf, static_cast<std::size_t>(got));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? answer : "child failed";
}

TEST(HelperDaemon, ServesRootAndTheConsoleUserOnly) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as other users";
  {
    Helper h;  // no active session here: root only
    EXPECT_EQ(answer_as(65534, h), "");
    EXPECT_EQ(h.send("{\"op\":\"ping\"}\n"), kOk);
  }
  if (!Helper::namespaces_work()) GTEST_SKIP() << "no mount namespaces for a stand-in login record";
  Helper h("", Helper::console_user_is(65534));
  EXPECT_EQ(answer_as(65534, h), kOk);
  EXPECT_EQ(answer_as(65533, h), "");
  EXPECT_EQ(h.send("{\"op\":\"ping\"}\n"), kOk);
}

TEST(HelperDaemon, EndsOnlyTheCallersOwnProcessesUnlessTheCallerIsRoot) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run processes and clients as other users";
  if (!Helper::namespaces_work()) GTEST_SKIP() << "no mount namespaces for a stand-in login record";
  constexpr uid_t kUser = 4242, kOther = 4243;
  Helper h("", Helper::console_user_is(kUser));
  struct Case {
    std::string name;
    uid_t caller, real, effective;  // the saved id follows the effective one
    bool ends;
  } cases[] = {
      {"the caller's own", kUser, kUser, kUser, true},
      {"another user's", kUser, kOther, kOther, false},
      {"root's", kUser, 0, 0, false},
      {"a set-user-id program the caller started", kUser, kUser, 0, false},
      {"root ends another user's", 0, kUser, kUser, true},
  };
  for (const auto& c : cases) {
    NamedProcess p("Safari", [&] {
      if (::setresuid(c.real, c.effective, c.effective) != 0) ::_exit(1);
    });
    const std::string answer =
        c.caller == 0 ? h.send(kill_request(p.pid)) : answer_as(c.caller, h, kill_request(p.pid));
    if (c.ends) {
      EXPECT_EQ(answer, kOk) << c.name;
      EXPECT_TRUE(p.killed()) << c.name;
    } else {
      EXPECT_EQ(answer, "{\"ok\":false,\"error\":\"refusing to terminate a process of another user\"}\n") << c.name;
      EXPECT_FALSE(p.ended(100)) << c.name;
    }
  }
}

TEST(HelperDaemon, WhateverElseStandsAtTheLogPathIsLeftAloneAndServingGoesOn) {
  if (::getuid() != 0) GTEST_SKIP() << "the log is root's: the cases need root";
  namespace fs = std::filesystem;
  // What a case leaves to check: a reader of a FIFO, a file whose text must stay.
  struct Planted {
    Fd reader;
    fs::path kept;
  };
  const auto keep = [](const fs::path& file) {
    fixture::write_file(file, "keep\n");
    return file;
  };
  struct Case {
    std::string name;
    std::function<Planted(const fs::path& log, const fs::path& dir)> plant;
  } cases[] = {
      {"FIFO without a reader",
       [](auto& log, auto&) {
         ::mkfifo(log.c_str(), 0666);
         return Planted{};
       }},
      {"FIFO with a reader",
       [](auto& log, auto&) {
         ::mkfifo(log.c_str(), 0666);
         return Planted{Fd(::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)), {}};
       }},
      {"link to root's file",
       [&](auto& log, auto& dir) {
         fs::create_symlink(keep(dir / "victim"), log);
         return Planted{{}, dir / "victim"};
       }},
      {"second name of root's file",
       [&](auto& log, auto& dir) {
         fs::create_hard_link(keep(dir / "victim"), log);
         return Planted{{}, dir / "victim"};
       }},
      {"another user's file",
       [&](auto& log, auto&) {
         ::chown(keep(log).c_str(), 4242, 4242);
         return Planted{{}, log};
       }},
  };
  for (const auto& c : cases) {
    fixture::TempDir t;
    const auto log = t.path / "helper.log";
    const Planted planted = c.plant(log, t.path);
    Helper h("127.0.0.1 localhost\n", "", log);
    EXPECT_EQ(h.send(kPing), kOk) << c.name;
    EXPECT_NE(h.standard_error().find("daemon: listening\n"), std::string::npos) << c.name;
    if (planted.reader.fd >= 0) {
      char byte;
      EXPECT_LE(::read(planted.reader.fd, &byte, 1), 0) << c.name;
    }
    if (!planted.kept.empty()) {
      EXPECT_EQ(read_file(planted.kept), "keep\n") << c.name;
    }
  }
}

// Any account may knock: each refusal was a line in a log only root can remove, and a thousand
// of them filled 33 KB. Now a peer's share is a few lines a minute, and the log starts anew past
// its size beside one previous generation.
TEST(HelperDaemon, AFloodOfRefusedConnectionsAddsAFewLinesToTheLog) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to knock as another account";
  fixture::TempDir t;
  const auto log = t.path / "helper.log";
  Helper h("127.0.0.1 localhost\n", "", log);
  const pid_t flood = ::fork();
  if (flood == 0) {
    if (::setuid(65534) != 0) ::_exit(3);
    for (int i = 0; i < 1000; ++i) (void)fixture::can_connect(h.socket);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(flood, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(h.send(kPing), kOk);
  const std::string text = read_file(log);
  std::size_t refused = 0;
  for (std::size_t at = text.find("client: refused peer uid 65534"); at != std::string::npos;
       at = text.find("client: refused peer uid 65534", at + 1))
    ++refused;
  EXPECT_EQ(refused, helper::kPeerLinesPerWindow) << text;
  EXPECT_LT(text.size(), 400u) << text;
}

TEST(HelperLog, APeerHasAFewLinesAMinuteAndTheRestAreCounted) {
  helper::PeerLog peers;
  std::vector<std::string> written;
  auto knock = [&](uid_t uid, std::uint64_t at_ms) {
    if (auto line = helper::peer_line(peers, uid, "client: refused peer uid " + std::to_string(uid), at_ms))
      written.push_back(*line);
  };
  for (int i = 0; i < 1000; ++i) knock(1001, 1000 + static_cast<std::uint64_t>(i));
  knock(1002, 2000);  // another peer has its own share
  knock(1001, 1000 + helper::kPeerWindowMs - 1);
  knock(1001, 1000 + helper::kPeerWindowMs);
  ASSERT_EQ(written.size(), helper::kPeerLinesPerWindow + 2);
  EXPECT_EQ(written.back(), "client: refused peer uid 1001 (and " +
                                std::to_string(1000 - helper::kPeerLinesPerWindow + 1) +
                                " more lines about uid 1001 not logged before)");
  EXPECT_EQ(written[helper::kPeerLinesPerWindow], "client: refused peer uid 1002");
}

TEST(HelperLog, PastItsSizeTheLogStartsAnewBesideOnePreviousGeneration) {
  if (::getuid() != 0) GTEST_SKIP() << "only root's own file is the log";
  fixture::TempDir t;
  const auto log = t.path / "helper.log";
  const std::string line(99, 'x');  // 100 bytes with its line end
  for (int i = 0; i < 25; ++i) helper::log_line(line, log, 1000);
  EXPECT_EQ(read_file(log).size(), 500u);
  EXPECT_EQ(read_file(log.string() + ".1").size(), 1000u);
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(t.path)) ++entries;
  EXPECT_EQ(entries, 2);
}

TEST(HelperPeer, RootOrTheActiveConsoleUser) {
  struct Case {
    uid_t peer;
    std::optional<uid_t> console;
    bool allowed;
  } cases[] = {
      {0, std::nullopt, true}, {1000, std::nullopt, false}, {1000, 1000, true}, {1001, 1000, false}, {0, 1000, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(helper::peer_allowed(c.peer, [&] { return c.console; }), c.allowed)
        << c.peer << " console " << c.console.value_or(-1);
  }
}

TEST(HelperKill, ProtectedKeyRule) {
  struct Case {
    std::string name, key;
    bool is_protected;
  } cases[] = {
      {"/Applications/Pelmo HR.app/Contents/MacOS/Pelmo HR", "pelmo hr", true},
      {"WindowServer", "windowserver", true},
      {"C:/tools/SentinelOne.exe", "sentinelone", true},
      {"gnome-shell", "gnome-shell", true},
      {"Safari", "safari", false},
      {"notes.exe.txt", "notes.exe.txt", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(helper::protected_key(c.name), c.key);
    EXPECT_EQ(helper::is_protected(c.name), c.is_protected) << c.name;
  }
}

// A kill is judged by the task's status: its group and user ids are read exactly as written, or
// the task is not read at all. fixtures/ holds a status as the kernel writes it and one the fuzzer
// made, whose file-system uid would wrap to root's.
TEST(HelperKill, ReadsATaskExactlyAsItsStatusSaysOrNotAtAll) {
  const std::string fixtures = PELMO_FIXTURES;
  auto task = helper::read_task(fixtures + "/task");
  ASSERT_TRUE(task.has_value());
  EXPECT_EQ(task->name, "gnome-shell");
  EXPECT_EQ(task->group, 2143u);
  EXPECT_EQ(task->uids, (std::array<uid_t, 4>{1000, 1000, 1000, 1000}));
  EXPECT_FALSE(helper::read_task(fixtures + "/task_uid_past_uid_t").has_value());
  EXPECT_FALSE(helper::read_task(fixtures + "/missing").has_value());
}

TEST(HelperKill, AnEndedPinnedProcessIsNotMistakenForTheOneNowAtItsNumber) {
  // Once the pinned process is reaped its number may name another one. The judgement reads
  // through the number, so a process at another number stands in here for the reuse.
  const pid_t pinned = ::fork();
  if (pinned == 0) {
    for (;;) ::pause();
  }
  const Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pinned, 0u)));
  ASSERT_GE(pidfd.fd, 0) << std::strerror(errno);
  ::kill(pinned, SIGKILL);
  ::waitpid(pinned, nullptr, 0);
  NamedProcess now_there("Safari");
  EXPECT_EQ(helper_core::to_json(helper::kill_pinned(pidfd.fd, now_there.pid, now_there.pid, 0)),
            "{\"ok\":false,\"error\":\"kill failed (exit Some(1))\"}");
  EXPECT_FALSE(now_there.ended(100));

  // Still there, the pinned process is the one the signal reaches.
  const Fd live(static_cast<int>(::syscall(SYS_pidfd_open, now_there.pid, 0u)));
  ASSERT_GE(live.fd, 0) << std::strerror(errno);
  EXPECT_EQ(helper_core::to_json(helper::kill_pinned(live.fd, now_there.pid, now_there.pid, 0)), "{\"ok\":true}");
  EXPECT_TRUE(now_there.killed());
}

TEST(HelperInstall, JudgesWhetherOthersCouldChangeTheProgram) {
  if (::getuid() != 0) GTEST_SKIP() << "ownership cases need root";
  fixture::TempDir t;
  const auto dir = t.path / "bin";
  std::filesystem::create_directory(dir);
  const auto exe = dir / "pelmo-helper";
  fixture::write_file(exe, "x");
  std::filesystem::create_symlink(exe, t.path / "link");
  struct Case {
    std::string name;
    mode_t dir_mode, exe_mode;
    uid_t dir_owner, exe_owner;
    std::string why;  // "" when root alone controls it
  } cases[] = {
      {"root's all the way, below the sticky /tmp", 0755, 0755, 0, 0, ""},
      {"the file writable by its group", 0755, 0775, 0, 0, exe.string() + " is writable by others"},
      {"a folder writable by everyone", 0777, 0755, 0, 0, dir.string() + " is writable by others"},
      {"a folder of a user's", 0755, 0755, 65534, 0, dir.string() + " is owned by uid 65534"},
      {"the file a user's", 0755, 0755, 0, 65534, exe.string() + " is owned by uid 65534"},
  };
  for (const auto& c : cases) {
    ::chmod(dir.c_str(), c.dir_mode);
    ::chmod(exe.c_str(), c.exe_mode);
    ASSERT_EQ(::chown(dir.c_str(), c.dir_owner, 0), 0);
    ASSERT_EQ(::chown(exe.c_str(), c.exe_owner, 0), 0);
    for (const auto& named : {exe, t.path / "link"})
      EXPECT_EQ(platform::not_root_controlled(named).value_or(""), c.why) << c.name << " as " << named;
  }
  EXPECT_EQ(platform::not_root_controlled(t.path / "missing").value_or(""),
            (t.path / "missing").string() + ": No such file or directory");
}

// An AppImage's or an unpacked build's helper belongs to the user: one approved prompt must not
// make that file a root service for good.
TEST(HelperInstall, RefusesToInstallAProgramAnyoneButRootCouldChange) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to give the copy to a user";
  fixture::TempDir t;
  const auto copy = t.path / "pelmo-helper";
  std::filesystem::copy_file(PELMO_HELPER_BIN, copy);
  ASSERT_EQ(::chown(copy.c_str(), 65534, 65534), 0);
  const std::string unit = platform::service_unit_path(helper::kServiceLabel).string();
  const bool unit_was_there = std::filesystem::exists(unit);
  int err_pipe[2];
  ASSERT_EQ(::pipe(err_pipe), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(err_pipe[1], 2);
    ::execl(copy.c_str(), copy.c_str(), "install", nullptr);
    ::_exit(98);
  }
  ::close(err_pipe[1]);
  std::string err;
  char buf[512];
  for (ssize_t got; (got = ::read(err_pipe[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<std::size_t>(got));
  ::close(err_pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(err, "pelmo-helper: " + copy.string() +
                     " is owned by uid 65534: the helper's service runs only a program root alone can change; "
                     "install the pelmo-desktop package instead\n");
  EXPECT_EQ(std::filesystem::exists(unit), unit_was_there) << "no unit was written";
}

TEST(HelperLog, CreatesAFileOfItsOwnAndAppendsToIt) {
  if (::getuid() != 0) GTEST_SKIP() << "only root's own file is the log";
  fixture::TempDir t;
  const auto log = t.path / "helper.log";
  helper::log_line("daemon: listening", log);
  helper::log_line("accept: x", log);
  EXPECT_EQ(read_file(log), "daemon: listening\naccept: x\n");
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 022, 0u) << "others could rewrite root's log";
}

// The lines of one "[name]" section of a unit.
std::string unit_section(const std::string& unit, const std::string& name) {
  const auto at = unit.find("[" + name + "]\n");
  if (at == std::string::npos) return {};
  const auto end = unit.find("\n[", at);
  return unit.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

TEST(HelperInstall, UnitRunsTheProgramInDaemonModeAndIsRestartedForEver) {
  fixture::TempDir t;
  const auto program = t.path / "Pelmo HR" / "pel%mo$helper";
  std::filesystem::create_directories(program.parent_path());
  std::filesystem::copy_file("/bin/true", program);
  auto text = platform::service_unit_text(helper::kServiceDescription, program, "daemon");
  ASSERT_TRUE(text.ok()) << text.error();
  const std::string exec_line = "ExecStart=\"" + (t.path / "Pelmo HR").string() + "/pel%%mo$helper\" daemon\n";
  EXPECT_NE(text->find(exec_line), std::string::npos) << *text;
  auto plain = platform::service_unit_text(helper::kServiceDescription, helper::kPackagedProgramPath, "daemon");
  ASSERT_TRUE(plain.ok());
  EXPECT_NE(plain->find("\nExecStart=/usr/lib/pelmo-desktop/pelmo-helper daemon\n"), std::string::npos);
  // Without StartLimitIntervalSec=0 systemd gives up on a helper that ended a few times in a row.
  EXPECT_NE(unit_section(*text, "Unit").find("\nStartLimitIntervalSec=0\n"), std::string::npos) << *text;
  const std::string service = unit_section(*text, "Service");
  for (const char* line : {"\nRestart=always\n", "\nRestartSec=2\n"}) {
    EXPECT_NE(service.find(line), std::string::npos) << line;
  }
  EXPECT_NE(unit_section(*text, "Install").find("\nWantedBy=multi-user.target\n"), std::string::npos);
  EXPECT_FALSE(platform::service_unit_text("helper\nExecStartPre=/bin/evil", program, "daemon").ok());
  // systemd itself judges the unit when its tools are here.
  if (::access("/usr/bin/systemd-analyze", X_OK) == 0) {
    const auto unit = t.path / "com.pelmo.hr.helper.service";
    fixture::write_file(unit, *text);
    const std::string cmd = "/usr/bin/systemd-analyze verify '" + unit.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  for (const char* bad : {"/opt/a\"b/pelmo-helper", "/opt/a\\b/pelmo-helper", "/opt/a\nb", "relative/pelmo-helper"}) {
    EXPECT_FALSE(platform::service_can_run(bad)) << bad;
  }
  EXPECT_TRUE(platform::service_can_run(program));
}

TEST(HelperInstall, ThePackagedUnitIsTheInstallersUnitForThePackagedProgram) {
  auto text = platform::service_unit_text(helper::kServiceDescription, helper::kPackagedProgramPath, "daemon");
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(read_file(PELMO_PACKAGED_UNIT), *text);
}
