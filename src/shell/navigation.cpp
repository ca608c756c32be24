#include "shell/navigation.hpp"

#include "file_log/file_log.hpp"
#include "shell/opener.hpp"
#include "shell/policy.hpp"

namespace shell::navigation {
namespace {

struct Guard {
  std::vector<std::string> origins;
};

// Only the scheme reaches the log: a refused link may carry anything in its path or query.
std::string scheme_of(const std::string& uri) {
  auto colon = uri.find(':');
  return colon == std::string::npos ? std::string("(none)") : uri.substr(0, std::min<std::size_t>(colon, 32));
}

void divert(const std::string& uri, const Guard& g) {
  switch (judge_navigation(uri, g.origins)) {
    case NavigationVerdict::load:
      break;
    case NavigationVerdict::open_in_browser:
      if (auto opened = open_url(uri); !opened)
        file_log::warn("app_lib", "[shell] could not open a link in the browser: {}", opened.error());
      else
        file_log::info("app_lib", "[shell] opened a link in the browser: {}", uri_origin(uri));
      break;
    case NavigationVerdict::refuse:
      file_log::warn("app_lib", "[shell] refused a navigation to a \"{}:\" address", scheme_of(uri));
      break;
  }
}

std::string request_uri(WebKitPolicyDecision* decision) {
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  const auto& g = *static_cast<const Guard*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Frames as well as the window come here; the content-security policy already keeps
      // frames of other origins out, so one rule serves both.
      std::string uri = request_uri(decision);
      if (is_embedded_uri(uri, g.origins)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
        divert(uri, g);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      // The app has one window: target="_blank" and window.open go to the browser or nowhere.
      std::string uri = request_uri(decision);
      webkit_policy_decision_ignore(decision);
      if (!is_embedded_uri(uri, g.origins)) divert(uri, g);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
      WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
      const char* uri = response ? webkit_uri_response_get_uri(response) : nullptr;
      if (uri && is_embedded_uri(uri, g.origins)) return FALSE;
      // A document that ended up elsewhere (a redirect the navigation check did not see).
      webkit_policy_decision_ignore(decision);
      file_log::warn("app_lib", "[shell] refused a document from {}", uri ? uri_origin(uri) : "nowhere");
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// window.open asks for a new view without a policy decision first.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const auto& g = *static_cast<const Guard*>(data);
  if (uri && !is_embedded_uri(uri, g.origins)) divert(uri, g);
  return nullptr;
}

}  // namespace

void guard(WebKitWebView* view, std::vector<std::string> origins) {
  auto* g = new Guard{std::move(origins)};  // lives as long as the view: the whole process
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), g);
  g_signal_connect(view, "create", G_CALLBACK(on_create), g);
}

}  // namespace shell::navigation
