#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "helper_core/hosts_block.hpp"
#include "helper_fixture.hpp"
#include "helper_log.hpp"
#include "install.hpp"
#include "ops.hpp"
#include "peer.hpp"
#include "platform/service_manager.hpp"

using fixture::Helper;
using fixture::NamedProcess;
using fixture::read_file;

namespace {

const std::string kOk = "{\"ok\":true}\n";
const std::string kBad = "{\"ok\":false,\"error\":\"bad request\"}\n";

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

bool log_has(const std::string& line) {
  std::istringstream in(read_file(helper::kLogPath));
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
  const HelperRun r = run_helper({"run"}, {"PELMO_HELPER_SOCKET=" + socket});
  EXPECT_EQ(r.status, 0);
  // The log is shared by every helper on the machine; another user's file is not ours to write.
  if (::access(helper::kLogPath, W_OK) == 0) {
    EXPECT_TRUE(log_has("bind " + socket + " failed: No such file or directory"));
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
      {"start marker with spaces around", "a\n  " + S + " \n127.0.0.1 old.com\n" + E + "\n",
       R"(["new.com"])", "a\n" + block_for({"new.com"})},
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
  EXPECT_EQ(h.send(R"({"op":"write_hosts","domains":["x.com"]})" "\n"), kOk);
  EXPECT_EQ(read_file(mounted), kept + block_for({"x.com"}));
  EXPECT_EQ(h.send(R"({"op":"write_hosts","domains":[]})" "\n"), kOk);
  EXPECT_EQ(read_file(mounted), kept);
  EXPECT_EQ(read_file(h.hosts), "unused\n");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(h.dir.path)) ++entries;
  EXPECT_EQ(entries, 2);  // no temporary file left beside it
}

TEST(HelperDaemon, RefusesProtectedProcessesAndEndsOthers) {
  Helper h;
  struct Case {
    std::string name;
    bool refused;
  } cases[] = {{"WindowServer", true},  {"/x/Pelmo HR", true},  {"pelmo-desktop", true},
               {"Falcon.EXE", true},    {"systemd", true},      {"Xorg", true},
               {"Safari", false},       {"pelmo-helperx", false}};
  for (const auto& c : cases) {
    NamedProcess p(c.name);
    const std::string answer = h.send("{\"op\":\"kill\",\"pid\":" + std::to_string(p.pid) + "}\n");
    if (c.refused) {
      EXPECT_EQ(answer, "{\"ok\":false,\"error\":\"refusing to terminate protected process '" +
                            c.name + "'\"}\n");
      EXPECT_FALSE(p.ended(100)) << c.name;
    } else {
      EXPECT_EQ(answer, kOk) << c.name;
      EXPECT_TRUE(p.killed()) << c.name;
    }
  }
}

TEST(HelperDaemon, AThreadIsJudgedByItsProcessToo) {
  Helper h;
  std::unique_ptr<NamedProcess> p;
  const pid_t tid = NamedProcess::with_thread("WindowServer", "Safari", p);
  ASSERT_GT(tid, 0);
  ASSERT_NE(tid, p->pid);
  EXPECT_EQ(h.send("{\"op\":\"kill\",\"pid\":" + std::to_string(tid) + "}\n"),
            "{\"ok\":false,\"error\":\"refusing to terminate protected process 'WindowServer'\"}\n");
  EXPECT_FALSE(p->ended(100));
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
std::string answer_as(uid_t uid, const Helper& h) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::setuid(uid) != 0) ::_exit(3);
    const std::string answer =
        fixture::can_connect(h.socket) ? h.send("{\"op\":\"ping\"}\n") : "refused";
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

TEST(HelperPeer, RootOrTheActiveConsoleUser) {
  struct Case {
    uid_t peer;
    std::optional<uid_t> console;
    bool allowed;
  } cases[] = {{0, std::nullopt, true},     {1000, std::nullopt, false}, {1000, 1000, true},
               {1001, 1000, false},         {0, 1000, true}};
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

TEST(HelperInstall, JudgesWhetherOthersCouldChangeTheProgram) {
  if (::getuid() != 0) GTEST_SKIP() << "ownership cases need root";
  fixture::TempDir t;
  const auto dir = t.path / "bin";
  std::filesystem::create_directory(dir);
  ::chmod(dir.c_str(), 0755);
  const auto exe = dir / "pelmo-helper";
  fixture::write_file(exe, "x");
  ::chmod(exe.c_str(), 0755);
  EXPECT_FALSE(helper::writable_by_others(exe));  // root-owned all the way, /tmp is sticky

  ::chmod(exe.c_str(), 0775);
  EXPECT_TRUE(helper::writable_by_others(exe));
  ::chmod(exe.c_str(), 0755);

  ::chmod(dir.c_str(), 0777);
  EXPECT_TRUE(helper::writable_by_others(exe));
  ::chmod(dir.c_str(), 0755);

  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  EXPECT_TRUE(helper::writable_by_others(exe));
  ASSERT_EQ(::chown(dir.c_str(), 0, 0), 0);

  const auto copy = t.path / "libexec" / "pelmo-helper";
  ASSERT_EQ(::chown(exe.c_str(), 65534, 65534), 0);
  ASSERT_TRUE(helper::root_owned_copy(exe, copy).ok());
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(read_file(copy), "x");
  EXPECT_FALSE(helper::writable_by_others(copy));
}

TEST(HelperLog, AppendsOnlyToAPlainFileOfItsOwn) {
  fixture::TempDir t;
  const auto log = t.path / "helper.log";
  helper::log_line("daemon: listening", log.c_str());
  helper::log_line("accept: x", log.c_str());
  EXPECT_EQ(read_file(log), "daemon: listening\naccept: x\n");

  const auto victim = t.path / "victim";
  fixture::write_file(victim, "keep\n");
  const auto link = t.path / "link.log";
  std::filesystem::create_symlink(victim, link);
  helper::log_line("line", link.c_str());
  const auto hard = t.path / "hard.log";
  std::filesystem::create_hard_link(victim, hard);
  helper::log_line("line", hard.c_str());
  EXPECT_EQ(read_file(victim), "keep\n");
}

TEST(HelperInstall, UnitRunsTheProgramInDaemonMode) {
  fixture::TempDir t;
  const auto program = t.path / "Pelmo HR" / "pel%mo$helper";
  std::filesystem::create_directories(program.parent_path());
  std::filesystem::copy_file("/bin/true", program);
  auto text = platform::service_unit_text("com.pelmo.hr.helper", program, "daemon");
  ASSERT_TRUE(text.ok()) << text.error();
  const std::string exec_line = "ExecStart=\"" + (t.path / "Pelmo HR").string() + "/pel%%mo$helper\" daemon\n";
  EXPECT_NE(text->find(exec_line), std::string::npos) << *text;
  auto plain = platform::service_unit_text("com.pelmo.hr.helper", "/usr/lib/pelmo-desktop/pelmo-helper", "daemon");
  ASSERT_TRUE(plain.ok());
  EXPECT_NE(plain->find("\nExecStart=/usr/lib/pelmo-desktop/pelmo-helper daemon\n"), std::string::npos);
  for (const char* line : {"Restart=always\n", "WantedBy=multi-user.target\n"}) {
    EXPECT_NE(text->find(line), std::string::npos) << line;
  }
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
