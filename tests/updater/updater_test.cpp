// The updater against a loopback update server, with builds signed by the real minisign through
// scripts/sign-update and the test-only keys beside this file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/settings.hpp"
#include "shell/updater/updater.hpp"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, std::string_view data) {
  std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string base64_file(const fs::path& p) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string in = read_file(p), out;
  for (size_t i = 0; i < in.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) n |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) n |= static_cast<unsigned char>(in[i + 2]);
    out += a[(n >> 18) & 63];
    out += a[(n >> 12) & 63];
    out += i + 1 < in.size() ? a[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? a[n & 63] : '=';
  }
  return out;
}

fs::path key_file(const char* name) { return fs::path(PELMO_UPDATER_KEYS) / name; }

std::string test_pubkey() { return base64_file(key_file("test.pub")); }

// scripts/sign-update's manifest for one build.
nlohmann::json sign(const fs::path& build, const std::string& version, const std::string& url,
                    const char* key = "test.key", const char* kind = "binary", const char* extra = "") {
  fs::path manifest = build.string() + ".json";
  fs::remove(manifest);
  std::string cmd = std::string(PELMO_SOURCE_DIR) + "/scripts/sign-update --key '" + key_file(key).string() +
                    "' --version " + version + " --url '" + url + "' --kind " + kind +
                    " --arch x86_64 --notes 'Faster sync' --date 2026-12-01T00:00:00Z " + extra + " --manifest '" +
                    manifest.string() + "' '" + build.string() + "' </dev/null 2>/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return nlohmann::json::parse(read_file(manifest));
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "pelmo-updater-test-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// The update server: serves whatever manifest and files the test puts in place.
struct UpdateServer {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::string manifest;  // empty: answer 204
  int manifest_status = 200;
  std::map<std::string, std::string> files;
  std::size_t cut_after = SIZE_MAX;  // announce the full length, then stop after this many bytes
  std::vector<std::string> requests;
  std::mutex mu;

  UpdateServer() {
    server.Get("/velqo-app/.*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      requests.push_back(req.path);
      if (manifest.empty()) {
        res.status = 204;
        return;
      }
      res.status = manifest_status;
      res.set_content(manifest, "application/json");
    });
    server.Get("/files/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      auto it = files.find(req.matches[1]);
      if (it == files.end()) {
        res.status = 404;
        return;
      }
      auto body = std::make_shared<std::string>(it->second);
      std::size_t cut = cut_after;
      res.set_content_provider(body->size(), "application/octet-stream",
                               [body, cut](size_t offset, size_t length, httplib::DataSink& sink) {
                                 if (offset >= cut) return false;
                                 length = std::min({length, cut - offset, size_t{4096}});
                                 sink.write(body->data() + offset, length);
                                 return true;
                               });
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~UpdateServer() {
    server.stop();
    thread.join();
  }
  std::string host() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::string file_url(const std::string& name) const { return host() + "/files/" + name; }
};

class UpdaterTest : public ::testing::Test {
 public:
  TempDir tmp;
  UpdateServer server;
  fs::path root = tmp.path / "root";
  fs::path installed = root / "pelmo-desktop";
  fs::path builds = tmp.path / "builds";
  const std::string old_build = "#!/bin/sh\necho 1.0.20\n";
  std::string new_build;

  void SetUp() override {
    fs::create_directories(root);
    fs::create_directories(builds);
    write_file(installed, old_build);
    fs::permissions(installed, fs::perms(0755));
    new_build = "#!/bin/sh\necho 1.0.21\nexit 0\n";
    while (new_build.size() < 20000) new_build += "# padding to make the download take several chunks\n";
  }

  updater::Config config(updater::InstallKind kind = updater::InstallKind::binary) {
    updater::Config c;
    c.update_host = server.host();
    c.pubkey = test_pubkey();
    c.current_version = "1.0.20";
    c.arch = "x86_64";
    c.release = "trixie";
    c.installation = {kind, installed};
    c.root_step = PELMO_HELPER_BIN;
    c.timeout_secs = 20;
    return c;
  }

  // Signs `data` as `version` and publishes it; returns the manifest.
  nlohmann::json publish(const std::string& data, const std::string& version, const char* key = "test.key",
                         const char* kind = "binary", const char* extra = "") {
    fs::path build = builds / ("pelmo-desktop-" + version);
    write_file(build, data);
    auto m = sign(build, version, server.file_url("pelmo-desktop-" + version), key, kind, extra);
    server.files["pelmo-desktop-" + version] = data;
    server.manifest = m.dump();
    return m;
  }

  std::string run_installed() {
    std::string out;
    FILE* p = ::popen(("'" + installed.string() + "'").c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    return out;
  }

  void expect_untouched() {
    EXPECT_EQ(read_file(installed), old_build);
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(root)) left.push_back(e.path().filename().string());
    EXPECT_THAT(left, ::testing::ElementsAre("pelmo-desktop")) << "a partial download was left";
  }
};

TEST_F(UpdaterTest, NewerSignedBuildIsFoundDownloadedAndInstalled) {
  for (auto kind : {updater::InstallKind::binary, updater::InstallKind::appimage}) {
    std::string kind_text(updater::kind_name(kind));
    SCOPED_TRACE(kind_text);
    write_file(installed, old_build);
    server.requests.clear();
    publish(new_build, "1.0.21", "test.key", kind_text.c_str());

    auto found = updater::check(config(kind));
    ASSERT_TRUE(found.ok()) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version, "1.0.21");
    EXPECT_EQ((*found)->notes, "Faster sync");
    EXPECT_EQ((*found)->pub_date, "2026-12-01T00:00:00Z");
    EXPECT_EQ(server.requests.front(), "/velqo-app/linux/x86_64/1.0.20");

    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress;
    auto r = updater::download_and_install(config(kind), [&](std::uint64_t done, std::optional<std::uint64_t> total) {
      progress.emplace_back(done, total);
    });
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read_file(installed), new_build);
    EXPECT_EQ(fs::status(installed).permissions() & fs::perms::all, fs::perms(0755));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().first, new_build.size());
    EXPECT_EQ(progress.back().second, new_build.size());
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i].first, progress[i - 1].first);
    EXPECT_LE(progress.size(), 102u) << "each report is an event to the page";
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
    EXPECT_EQ(run_installed(), "1.0.21\n");
  }
}

TEST_F(UpdaterTest, RunningProgramKeepsItsFileWhileTheNewOneTakesThePath) {
  publish(new_build, "1.0.21");
  struct stat before {};
  ASSERT_EQ(::stat(installed.c_str(), &before), 0);
  int held = ::open(installed.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_TRUE(updater::download_and_install(config(), nullptr).ok());
  struct stat after {};
  ASSERT_EQ(::stat(installed.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "the update must be a new file renamed into place";
  char buf[64] = {};
  EXPECT_GT(::pread(held, buf, sizeof buf - 1, 0), 0);
  EXPECT_EQ(std::string(buf), old_build);
  ::close(held);
}

TEST_F(UpdaterTest, InstallThroughALinkReplacesTheProgramItNames) {
  publish(new_build, "1.0.21");
  fs::path link = tmp.path / "pelmo-link";
  fs::create_symlink(installed, link);
  auto cfg = config();
  cfg.installation.path = link;
  auto r = updater::download_and_install(cfg, nullptr);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(installed), new_build);
}

// Anything the user runs can write the user's settings file; naming another key there must not
// let a build signed with that key be installed.
TEST_F(UpdaterTest, AKeyNamedInTheUserSettingsIsNotTrusted) {
  write_file(tmp.path / "settings.json",
             nlohmann::json{{"updatePubkey", base64_file(key_file("other.pub"))}, {"updateHost", "http://127.0.0.1:9"}}
                 .dump());
  pelmo::Settings built_in;
  built_in.update_pubkey = test_pubkey();
  built_in.update_host = server.host();
  auto s = pelmo::load_settings(built_in, {.system = std::nullopt, .user = tmp.path / "settings.json"},
                                [](const char*) -> const char* { return nullptr; });
  updater::Config c = config();
  c.pubkey = s.update_pubkey;
  c.update_host = s.update_host;
  publish(new_build, "1.0.21", "other.key");
  auto r = updater::download_and_install(c, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), HasSubstr("different key"));
  expect_untouched();
}

TEST_F(UpdaterTest, BadDownloadsAreRefusedAndNothingChanges) {
  struct Case {
    const char* name;
    std::function<void(UpdaterTest&)> arrange;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"one flipped byte",
       [](UpdaterTest& t) {
         t.publish(t.new_build, "1.0.21");
         t.server.files["pelmo-desktop-1.0.21"][1234] ^= 0x01;
       },
       "signature does not match"},
      {"signed by another key", [](UpdaterTest& t) { t.publish(t.new_build, "1.0.21", "other.key"); }, "different key"},
      {"truncated download",
       [](UpdaterTest& t) {
         t.publish(t.new_build, "1.0.21");
         t.server.cut_after = t.new_build.size() / 2;
       },
       "cut short"},
      {"larger than the limit", [](UpdaterTest& t) { t.publish(t.new_build, "1.0.21"); }, "larger than the allowed"},
      {"file missing on the server",
       [](UpdaterTest& t) {
         t.publish(t.new_build, "1.0.21");
         t.server.files.clear();
       },
       "HTTP 404"},
      {"trusted comment swapped",
       [](UpdaterTest& t) {
         auto m = t.publish(t.new_build, "1.0.21");
         auto sig = updater::decode_base64(m["packages"]["binary"]["signature"].get<std::string>());
         auto at = sig->find("\ntrusted comment: ");
         sig->replace(at, 18, "\ntrusted comment: X");
         fs::path p = t.builds / "swapped.minisig";
         write_file(p, *sig);
         m["packages"]["binary"]["signature"] = base64_file(p);
         t.server.manifest = m.dump();
       },
       "trusted comment"},
      {"older signed build relabelled as newer",
       [](UpdaterTest& t) {
         auto m = t.publish(t.new_build, "1.0.19");
         m["version"] = "1.0.21";
         t.server.manifest = m.dump();
       },
       "signed for \"pelmo-desktop 1.0.19 binary"},
      {"another kind's package",
       [](UpdaterTest& t) {
         auto m = t.publish(t.new_build, "1.0.21", "test.key", "deb");
         m["packages"]["binary"] = m["packages"]["deb"];
         t.server.manifest = m.dump();
       },
       "not for binary x86_64 trixie"},
      {"another architecture's package",
       [](UpdaterTest& t) { t.publish(t.new_build, "1.0.21", "test.key", "binary", "--arch aarch64"); },
       "not for binary x86_64 trixie"},
      {"another release's package",
       [](UpdaterTest& t) { t.publish(t.new_build, "1.0.21", "test.key", "binary", "--release bookworm"); },
       "not for binary x86_64 trixie"},
      {"older version", [](UpdaterTest& t) { t.publish(t.new_build, "1.0.19"); }, "no newer version"},
      {"same version", [](UpdaterTest& t) { t.publish(t.new_build, "1.0.20"); }, "no newer version"},
      {"download outside the update server",
       [](UpdaterTest& t) {
         auto m = t.publish(t.new_build, "1.0.21");
         m["packages"]["binary"]["url"] =
             "http://127.0.0.2:" + std::to_string(t.server.port) + "/files/pelmo-desktop-1.0.21";
         t.server.manifest = m.dump();
       },
       "not on the update server"},
      {"manifest not JSON", [](UpdaterTest& t) { t.server.manifest = "<html>oops</html>"; }, "not JSON"},
      {"version that does not parse",
       [](UpdaterTest& t) {
         auto m = t.publish(t.new_build, "1.0.21");
         m["version"] = "1.0.x";
         t.server.manifest = m.dump();
       },
       "not a version"},
      {"no package for this installation", [](UpdaterTest& t) { t.publish(t.new_build, "1.0.21", "test.key", "deb"); },
       "has no binary package"},
      {"server error",
       [](UpdaterTest& t) {
         t.server.manifest = "{}";
         t.server.manifest_status = 500;
       },
       "HTTP 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(installed, old_build);
    server.files.clear();
    server.cut_after = SIZE_MAX;
    server.manifest_status = 200;
    c.arrange(*this);
    auto cfg = config();
    if (std::string(c.name) == "larger than the limit") cfg.max_bytes = new_build.size() - 1;
    auto r = updater::download_and_install(cfg, nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), HasSubstr(c.error));
    expect_untouched();
  }
}

TEST_F(UpdaterTest, NoUpdateWhenTheServerHasNothingNewer) {
  server.manifest.clear();  // 204
  auto r = updater::check(config());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->has_value());
  publish(new_build, "1.0.20-rc.1");
  r = updater::check(config());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->has_value());
}

TEST_F(UpdaterTest, KeyProblemsDisableUpdatesBeforeAnyRequest) {
  publish(new_build, "1.0.21");
  struct Case {
    std::string key;
    const char* error;
  };
  std::string short_key =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkKUldSK2tRUnE5VVhKaDNwd21iQ1JRQUszVy84Qlg4akgreUJqNmN1UG1KRjRx"
      "dDhXCg==";
  const std::vector<Case> cases = {
      {"", "Updates are disabled"},
      {"not base64 at all!", "not Base64"},
      {short_key, "wrong length"},
      {"aGVsbG8K", "not a minisign public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto cfg = config();
    cfg.pubkey = c.key;
    auto found = updater::check(cfg);
    ASSERT_FALSE(found.ok());
    EXPECT_THAT(found.error(), HasSubstr(c.error));
    auto r = updater::download_and_install(cfg, nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), HasSubstr(c.error));
  }
  EXPECT_TRUE(server.requests.empty());
  expect_untouched();
}

TEST_F(UpdaterTest, DebIsVerifiedThenHandedToTheHelpersRootStep) {
  publish(new_build, "1.0.21", "test.key", "deb");
  auto cfg = config(updater::InstallKind::deb);
  std::vector<std::string> argv;
  std::string package, signature;
  cfg.run_as_admin = [&](const std::vector<std::string>& a) -> pelmo::Result<void> {
    argv = a;
    package = read_file(a[2]);
    signature = read_file(a[3]);
    return {};
  };
  auto r = updater::download_and_install(cfg, nullptr);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(argv.size(), 4u);
  EXPECT_EQ(argv[0], PELMO_HELPER_BIN);
  EXPECT_EQ(argv[1], "install-update");
  EXPECT_TRUE(argv[2].ends_with(".deb"));
  EXPECT_EQ(package, new_build);
  EXPECT_TRUE(signature.starts_with("untrusted comment: ")) << signature;
  EXPECT_FALSE(fs::exists(argv[2]) || fs::exists(argv[3])) << "the download is removed afterwards";

  // A tampered package never reaches the prompt.
  server.files["pelmo-desktop-1.0.21"][10] ^= 0x20;
  argv.clear();
  r = updater::download_and_install(cfg, nullptr);
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(argv.empty());

  // A refused administrator prompt is a failure, not a success.
  server.files["pelmo-desktop-1.0.21"][10] ^= 0x20;
  cfg.run_as_admin = [](const std::vector<std::string>&) -> pelmo::Result<void> {
    return pelmo::fail("admin authorization was cancelled or failed");
  };
  r = updater::download_and_install(cfg, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), HasSubstr("cancelled"));
}

// The root step, the real helper run as root: what the user swaps in after the application's check
// never reaches the package tool, nor does a validly signed package for another system or an older
// version. The key comes from a root-owned settings file; the package tool is a stand-in that
// records what it was given.
class RootStepTest : public UpdaterTest {
 public:
  fs::path settings = tmp.path / "system-settings.json";
  fs::path cache = tmp.path / "cache";
  fs::path tool = tmp.path / "apt-get";
  fs::path given = tmp.path / "given";

  void SetUp() override {
    if (::getuid() != 0) GTEST_SKIP() << "the root step runs as root";
    UpdaterTest::SetUp();
    write_file(settings, nlohmann::json{{"updatePubkey", test_pubkey()}}.dump());
    ::chmod(settings.c_str(), 0644);
    // Records the path and the bytes it was handed, after the user swapped their copy once more.
    write_file(tool,
               "#!/bin/sh\n[ -n \"$SWAP\" ] && printf attacker > \"$SWAP\"\n"
               "printf '%s\\n' \"$3\" > '" +
                   given.string() + "'\ncat \"$3\" >> '" + given.string() + "'\n");
    ::chmod(tool.c_str(), 0755);
    ::setenv("PELMO_SYSTEM_SETTINGS", settings.c_str(), 1);
    ::setenv("PELMO_UPDATE_DIR", cache.c_str(), 1);
    ::setenv("PELMO_PACKAGE_TOOL", tool.c_str(), 1);
  }
  void TearDown() override {
    for (const char* v : {"PELMO_SYSTEM_SETTINGS", "PELMO_UPDATE_DIR", "PELMO_PACKAGE_TOOL", "SWAP"}) ::unsetenv(v);
  }

  // The helper's install-update, as the prompt runs it; its exit status and standard error.
  static std::pair<int, std::string> root_step(const std::vector<std::string>& argv) {
    std::string cmd = "'" + argv[0] + "'";
    for (std::size_t i = 1; i < argv.size(); ++i) cmd += " '" + argv[i] + "'";
    FILE* p = ::popen((cmd + " 2>&1 >/dev/null").c_str(), "r");
    std::string err;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) err.append(buf, n);
    const int status = ::pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
  }
};

TEST_F(RootStepTest, APackageSwappedAfterTheChecksNeverReachesThePackageTool) {
  publish(new_build, "1.0.21", "test.key", "deb");
  auto cfg = config(updater::InstallKind::deb);
  std::string error;
  cfg.run_as_admin = [&](const std::vector<std::string>& argv) -> pelmo::Result<void> {
    write_file(argv[2], "attacker");  // between the application's check and the prompt
    auto [status, err] = root_step(argv);
    error = err;
    if (status != 0) return pelmo::fail("admin authorization was cancelled or failed");
    return {};
  };
  EXPECT_FALSE(updater::download_and_install(cfg, nullptr).ok());
  EXPECT_THAT(error, HasSubstr("pelmo-helper: "));
  EXPECT_FALSE(fs::exists(given)) << "the package tool was run";

  // Swapped once root holds its copy: the tool gets root's checked copy, never the user's file.
  cfg.run_as_admin = [&](const std::vector<std::string>& argv) -> pelmo::Result<void> {
    ::setenv("SWAP", argv[2].c_str(), 1);
    auto [status, err] = root_step(argv);
    error = err;
    if (status != 0) return pelmo::fail("admin authorization was cancelled or failed");
    return {};
  };
  auto r = updater::download_and_install(cfg, nullptr);
  ASSERT_TRUE(r.ok()) << r.error() << "\n" << error;
  const std::string handed = read_file(given);
  const std::string path = handed.substr(0, handed.find('\n'));
  EXPECT_TRUE(path.starts_with(cache.string() + "/")) << path;
  EXPECT_EQ(handed.substr(handed.find('\n') + 1), new_build);
  EXPECT_TRUE(fs::is_empty(cache)) << "root's copy is removed afterwards";
}

TEST_F(RootStepTest, RefusesWhatIsNotANewerPackageForThisSystem) {
  struct Case {
    const char* name;
    const char* version;
    const char* kind;
    const char* extra;
    const char* error;
  } cases[] = {
      {"another architecture", "1.0.21", "deb", "--arch aarch64", "not for deb x86_64"},
      {"another release", "1.0.21", "deb", "--release sarge", "not for deb x86_64"},
      {"another kind", "1.0.21", "binary", "", "not for deb x86_64"},
      {"an older version", "1.0.19", "deb", "", "the update 1.0.19 is not newer than the installed 1.0.20"},
      {"the installed version", "1.0.20", "deb", "", "is not newer than the installed 1.0.20"},
      {"another key", "1.0.21", "deb", "", "different key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path build = builds / (std::string("pelmo-desktop_") + c.version + ".deb");
    write_file(build, new_build);
    sign(build, c.version, "http://unused/", std::string(c.name) == "another key" ? "other.key" : "test.key", c.kind,
         c.extra);
    auto [status, err] = root_step({PELMO_HELPER_BIN, "install-update", build.string(), build.string() + ".minisig"});
    EXPECT_EQ(status, 1);
    EXPECT_THAT(err, HasSubstr(c.error));
    EXPECT_FALSE(fs::exists(given));
  }
  // A link to a file of root's is not read through.
  const fs::path link = builds / "link.deb";
  fs::create_symlink("/etc/shadow", link);
  auto [status, err] = root_step({PELMO_HELPER_BIN, "install-update", link.string(), link.string() + ".minisig"});
  EXPECT_EQ(status, 1);
  EXPECT_THAT(err, HasSubstr(link.string() + ": Too many levels of symbolic links"));
}

// ---- the pieces on their own ----

TEST(SignedFor, TheReleaseIsReadFromOsRelease) {
  struct Case {
    const char* text;
    const char* release;
  } cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 13 (trixie)\"\nVERSION_CODENAME=trixie\nID=debian\n", "trixie"},
      {"VERSION_CODENAME=\"bookworm\"\n", "bookworm"},
      {"ID=arch\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(updater::release_of(c.text), c.release) << c.text;
}

TEST(Minisign, LegacyAndPrehashedSignaturesBothVerify) {
  TempDir tmp;
  fs::path file = tmp.path / "build";
  write_file(file, "payload");
  auto key = updater::parse_public_key(test_pubkey());
  ASSERT_TRUE(key.ok()) << key.error();
  for (const char* extra : {"", "-l"}) {
    SCOPED_TRACE(extra);
    std::string cmd = "minisign -S " + std::string(extra) + " -s '" + key_file("test.key").string() + "' -m '" +
                      file.string() + "' -t 'pelmo test' >/dev/null 2>&1 </dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string sig = read_file(file.string() + ".minisig");
    auto comment = updater::verify_file(file, sig, *key);
    ASSERT_TRUE(comment.ok()) << comment.error();
    EXPECT_EQ(*comment, "pelmo test");
    write_file(file, "Payload");
    EXPECT_FALSE(updater::verify_file(file, sig, *key).ok());
    write_file(file, "payload");
  }
  EXPECT_THAT(updater::verify_file(file, "untrusted comment: x\nnot a signature\n", *key).error(),
              HasSubstr("not a minisign signature"));
}

TEST(Version, ParsesSemanticVersions) {
  struct Case {
    const char* text;
    bool ok;
  };
  for (auto c : std::vector<Case>{{"1.0.20", true},
                                  {"v2.10.3", true},
                                  {"1.0.21-beta.2+build.7", true},
                                  {"1.0", false},
                                  {"1.0.0.1", false},
                                  {"01.0.0", false},
                                  {"1.0.0-", false},
                                  {"1.0.0-01", false},
                                  {"1.0.x", false},
                                  {"", false},
                                  {"99999999999999999999.0.0", false}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(updater::parse_version(c.text).ok(), c.ok);
  }
}

TEST(Version, ComparesByPrecedence) {
  // Each is lower than the next.
  const std::vector<const char*> ordered = {
      "1.0.9",       "1.0.10",        "1.0.20-alpha",   "1.0.20-alpha.1", "1.0.20-alpha.beta",
      "1.0.20-beta", "1.0.20-beta.2", "1.0.20-beta.11", "1.0.20-rc.1",    "1.0.20",
      "1.1.0",       "2.0.0"};
  for (size_t i = 0; i + 1 < ordered.size(); ++i) {
    SCOPED_TRACE(std::string(ordered[i]) + " < " + ordered[i + 1]);
    auto a = *updater::parse_version(ordered[i]);
    auto b = *updater::parse_version(ordered[i + 1]);
    EXPECT_LT(updater::compare_versions(a, b), 0);
    EXPECT_GT(updater::compare_versions(b, a), 0);
  }
  EXPECT_EQ(updater::compare_versions(*updater::parse_version("1.0.20+a"), *updater::parse_version("v1.0.20+b")), 0);
}

TEST(Endpoint, FillsTheTemplateOnTheUpdateHost) {
  updater::Config c;
  c.update_host = "https://updates.example.com/";
  c.arch = "aarch64";
  c.current_version = "1.0.20";
  EXPECT_EQ(updater::endpoint_url(c), "https://updates.example.com/velqo-app/linux/aarch64/1.0.20");
}

TEST(Endpoint, DownloadsOnlyFromTheUpdateHost) {
  struct Case {
    const char* url;
    bool ok;
  };
  for (auto c : std::vector<Case>{{"https://u.example.com/f/pelmo.AppImage", true},
                                  {"https://u.example.com.evil.net/f", false},
                                  {"https://u.example.com@evil.net/f", false},
                                  {"https://u.example.com:8443/f", false},
                                  {"http://u.example.com/f", false},
                                  {"file:///etc/passwd", false},
                                  {"https://u.example.com", false}}) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(updater::on_update_host(c.url, "https://u.example.com"), c.ok);
  }
}

}  // namespace
