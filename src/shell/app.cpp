#include "shell/shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/build.hpp"
#include "common/paths.hpp"
#include "common/settings.hpp"
#include "common/thread_name.hpp"
#include "file_log/file_log.hpp"
#include "shell/appearance.hpp"
#include "shell/args.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/http.hpp"
#include "shell/main_thread.hpp"
#include "shell/navigation.hpp"
#include "shell/notifications.hpp"
#include "shell/opener.hpp"
#include "shell/page_watch.hpp"
#include "shell/plugins.hpp"
#include "shell/policy.hpp"
#include "shell/single_instance.hpp"
#include "shell/tray.hpp"
#include "shell/updater/updater.hpp"
#include "shell/window.hpp"

namespace shell {
namespace {

using nlohmann::json;

constexpr const char* kScheme = "pelmo";
constexpr const char* kEntryUrl = "pelmo://app/index.html";
constexpr const char* kDevUrl = "http://127.0.0.1:5180/";
#ifdef PELMO_DEV_UI
constexpr bool kDevUi = true;
#else
constexpr bool kDevUi = false;
#endif
constexpr int kHandOverTimeoutMs = 2000;

struct State {
  Options options;
  std::optional<std::filesystem::path> guard_path;
  // Resolved at start-up, what a restart runs: after an update /proc/self/exe still names the old,
  // replaced program (or the old AppImage mount).
  std::filesystem::path installed_program;
  std::string csp;
  WebKitWebView* view = nullptr;
};

State& state() {
  static State* s = new State();
  return *s;
}

// --- the command thread: one at a time, in order of arrival ---

struct Job {
  std::string name;
  json args;
  bridge::Reply reply;
};

struct CommandQueue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Job> jobs;
};

CommandQueue& commands() {
  static CommandQueue* q = new CommandQueue();
  return *q;
}

void command_loop() {
  pelmo::name_this_thread("pelmo-commands");
  auto& q = commands();
  for (;;) {
    std::unique_lock lock(q.mutex);
    q.cv.wait(lock, [&] { return !q.jobs.empty(); });
    Job job = std::move(q.jobs.front());
    q.jobs.pop_front();
    lock.unlock();
    std::optional<pelmo::Result<nlohmann::ordered_json>> result;
    try {
      result = state().options.commands(job.name, job.args);
    } catch (const std::exception& e) {
      result = pelmo::fail(std::string("command failed: ") + e.what());
    }
    if (!result) {
      job.reply(pelmo::fail(unknown_command(job.name)));
    } else {
      job.reply(*result);
    }
  }
}

void on_call(const std::string& name, const json& args, bridge::Reply reply) {
  if (name.rfind("plugin:", 0) == 0) return plugins::dispatch(name, args, reply);
  auto& q = commands();
  {
    std::lock_guard lock(q.mutex);
    q.jobs.push_back(Job{name, args, std::move(reply)});
  }
  q.cv.notify_one();
}

// --- the embedded interface ---

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string path = webkit_uri_scheme_request_get_path(request);
  auto origin_ok = std::string_view(uri).rfind("pelmo://app/", 0) == 0;
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  auto asset = origin_ok ? ui_asset(path) : std::nullopt;
  if (!asset) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  GInputStream* stream =
      g_memory_input_stream_new_from_data(asset->data.data(), static_cast<gssize>(asset->data.size()), nullptr);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->data.size()));
  webkit_uri_scheme_response_set_content_type(resp, std::string(asset->mime).c_str());
  webkit_uri_scheme_response_set_status(resp, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", state().csp.c_str());
  soup_message_headers_append(headers, "Content-Type", std::string(asset->mime).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

WebKitWebsiteDataManager* data_manager() {
  auto data_dir = pelmo::webview_data_dir();
  auto cache_dir = pelmo::webview_cache_dir();
  if (!data_dir || !cache_dir) return webkit_website_data_manager_new_ephemeral();
  auto data = data_dir->string();
  auto cache = cache_dir->string();
  return webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(),
                                         nullptr);
}

json page_settings() {
  const auto& s = pelmo::settings();
  return {{"apiUrl", s.api_url},
          {"flavour", s.flavour},
          {"platform", "linux"},
          {"origin", s.origin},
          {"workspaceSuffix", s.workspace_suffix}};
}

// Tests that stop the page on purpose, to see the native side carry on, switch the heartbeat off.
bool heartbeat_wanted() {
  const char* v = pelmo::test_override("PELMO_PAGE_HEARTBEAT");
  return !(v && std::string_view(v) == "off");
}

// WebKit opens its remote inspector to whoever reaches the address these name: a package build
// never does (a driver of the user's own test instance needs it, with --automation).
void close_inspector_server() {
  if (pelmo::kTestBuild) return;
  for (const char* name : {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"}) ::unsetenv(name);
}

// JavaScriptCore's settings for this process and the WebKit processes it starts (they inherit the
// environment). The page does little work at a time: the interpreter alone serves it, clocked in,
// at the same CPU shown and a few percent more minimized, and the compilers' code, output and
// threads took about 7 MiB of the tree. A single marking thread halved the context switches of
// the whole tree, clocked in, at the same CPU (without it, with no JIT the collector's helpers
// woke three times as often). A variable set beforehand wins.
void apply_javascript_settings() {
  for (const auto& setting : kJavaScriptSettings) ::setenv(setting.variable, setting.value, 0);
}

bool automation_requested(const std::vector<std::string>& argv) {
  for (std::size_t i = 1; i < argv.size(); ++i)
    if (argv[i] == "--automation") return true;
  return false;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) { return state().view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "pelmo-desktop");
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(PELMO_VERSION, "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

// While the window is minimized or covered, WebKit rounds a hidden page's repeating timers up to
// whole seconds, so a 5-second idle poll runs every 6 and drifts. The page's attendance timers must
// keep their time; its display timers stop by themselves while the page is hidden.
void keep_hidden_timers_on_time(WebKitSettings* ws) {
#if WEBKIT_CHECK_VERSION(2, 42, 0)
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    if (std::string_view(webkit_feature_get_identifier(feature)) == "HiddenPageDOMTimerThrottling")
      webkit_settings_set_feature_enabled(ws, feature, FALSE);
  }
  webkit_feature_list_unref(all);
#else
  (void)ws;
#endif
}

WebKitWebView* create_view(bool automation) {
  WebKitWebsiteDataManager* manager = data_manager();
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // WebKit's bubblewrap sandbox stays off (the default of this API): where bwrap cannot start (no
  // user namespaces, a HOME that is not a directory) the web process dies and takes the app along.
  // One page whose assets are embedded and read once: a browser's memory cache would only hold
  // decoded images long after their use (each screenshot's thumbnail decodes a whole screen).
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  webkit_web_context_register_uri_scheme(ctx, kScheme, on_scheme_request, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(sec, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kScheme);
  if (automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  bridge::install(ucm, page_settings(), embedded_origins(kDevUi), on_call);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                            "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  WebKitSettings* ws = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(ws, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(ws, FALSE);
  keep_hidden_timers_on_time(ws);
  bridge::attach(view);
  navigation::guard(view, embedded_origins(kDevUi));
  return view;
}

// --- the single-instance guard ---

gboolean on_guard_ready(gint fd, GIOCondition, gpointer) {
  while (auto payload = single_instance::accept_one(fd, 1000)) {
    std::vector<std::string> argv;
    std::string cwd;
    auto doc = json::parse(*payload, nullptr, false);
    if (doc.is_object()) {
      if (doc.contains("argv") && doc["argv"].is_array())
        for (const auto& a : doc["argv"])
          if (a.is_string()) argv.push_back(a.get<std::string>());
      if (doc.contains("cwd") && doc["cwd"].is_string()) cwd = doc["cwd"].get<std::string>();
    }
    if (state().options.on_second_launch) state().options.on_second_launch(argv, cwd);
  }
  return G_SOURCE_CONTINUE;
}

// True when this launch was handed to a running instance.
bool take_guard(const std::vector<std::string>& argv) {
  auto& s = state();
  s.guard_path = single_instance::socket_path();
  if (!s.guard_path) return false;
  char cwd[4096] = {};
  json payload = {{"argv", argv}, {"cwd", getcwd(cwd, sizeof cwd) ? cwd : ""}};
  // The claim's lock stays held (never closed) for the life of the process.
  auto claim = single_instance::claim(*s.guard_path, payload.dump(-1, ' ', false, json::error_handler_t::replace),
                                      kHandOverTimeoutMs);
  if (claim.handed_over) return true;
  if (claim.listen_fd < 0) {
    file_log::warn("app_lib", "[single-instance] guard unavailable: {}", claim.problem);
    s.guard_path.reset();
    return false;
  }
  g_unix_fd_add(claim.listen_fd, G_IO_IN, on_guard_ready, nullptr);
  return false;
}

}  // namespace

pelmo::AppHandle app_handle() {
  pelmo::AppHandle h;
  h.emit = [](const std::string& event, const json& payload) { return bridge::emit(event, payload); };
  h.has_main_window = [] { return window::exists(); };
  h.is_minimized = [] { return window::is_minimized(); };
  h.is_focused = [] { return window::is_focused(); };
  h.unminimize = [] { window::unminimize(); };
  h.show = [] { window::show(); };
  h.focus = [] { window::focus(); };
  h.notify = [](const std::string& key, const pelmo::DesktopNotice& n) { notifications::show_keyed(key, n); };
  h.withdraw = [](const std::string& key) { notifications::withdraw_keyed(key); };
  return h;
}

pelmo::Result<void> restart() {
  auto& s = state();
  std::vector<char*> argv;
  for (auto& a : s.options.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  const char* program = s.installed_program.empty() ? "/proc/self/exe" : s.installed_program.c_str();
  file_log::flush();
  // Descriptors of this process must not leak into the new one. The guard's socket is not removed:
  // its descriptor goes with this image only once the new one runs, which then takes the path over
  // as one nobody answers on; a failed exec leaves the guard as it was.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv(program, argv.data());
  return pelmo::fail(std::string("restart failed: ") + std::strerror(errno));
}

int run(Options options) {
  // Before any thread: the environment is not safe to change once one runs.
  close_inspector_server();
  apply_javascript_settings();
  auto& s = state();
  s.options = std::move(options);
  if (s.options.argv.empty()) s.options.argv.emplace_back("pelmo-desktop");
  s.installed_program = updater::detect_installation().path;

  if (take_guard(s.options.argv)) return 0;

  int argc = 1;
  char* argv0 = s.options.argv[0].data();
  char** argvp = &argv0;
  if (!gtk_init_check(&argc, &argvp)) {
    std::fprintf(stderr, "pelmo-desktop: cannot open the display\n");
    file_log::error("app_lib", "[startup] cannot open the display; the event loop cannot start");
    return 1;
  }
  mark_main_thread();

  http::set_allow_list(http_allow_list(pelmo::settings()));
  s.csp = content_security_policy(pelmo::settings());

  try {
    std::thread(command_loop).detach();
  } catch (const std::system_error&) {
    std::fprintf(stderr, "pelmo-desktop: failed to spawn thread\n");
    return 1;
  }

  bool automation = automation_requested(s.options.argv);
  s.view = create_view(automation);
  GtkWidget* win = window::create_main(page_watch::start(s.view, kDevUi ? kDevUrl : kEntryUrl, heartbeat_wanted()));

  if (s.options.setup) {
    if (auto ok = s.options.setup(app_handle()); !ok) {
      std::fprintf(stderr, "pelmo-desktop: %s\n", ok.error().c_str());
      file_log::error("app_lib", "{}", ok.error());
      return 1;
    }
  }
  appearance::follow();

#ifdef PELMO_DEV_UI
  webkit_web_view_load_uri(s.view, kDevUrl);
#else
  (void)kDevUrl;
  webkit_web_view_load_uri(s.view, kEntryUrl);
#endif
  gtk_widget_show_all(win);
  // After the page's load has started: the tray's set-up (its bus name, its icon's file) would
  // hold back the web process's launch by about 12 ms.
  tray::create();
  gtk_main();
  // The background threads run until the process ends; static destructors must not run under
  // them (a condition variable destroyed while a thread waits on it blocks exit for good).
  file_log::flush();
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace shell
