#include "shell/policy.hpp"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "http_exchange/exchange.hpp"

namespace shell {
namespace {

constexpr const char* kDevService = "http://127.0.0.1:3005";
constexpr const char* kDevServiceByName = "http://localhost:3005";

struct Parsed {
  std::string scheme, host;
  int port = 0;
  std::string path;  // as the transfer sends it: dot segments already resolved
  bool has_user = false;
};

// libsoup's own URL parser, so that what is checked is what the transfer will connect to.
std::optional<Parsed> parse(std::string_view url) {
  auto uri = http_exchange::parse_url(url);
  if (!uri) return std::nullopt;
  Parsed out;
  out.scheme = g_uri_get_scheme(uri.get());
  out.host = http_exchange::host_of(uri.get());
  std::transform(out.host.begin(), out.host.end(), out.host.begin(), ::tolower);
  out.port = g_uri_get_port(uri.get());
  if (out.port < 0) out.port = out.scheme == "https" ? 443 : 80;
  out.path = g_uri_get_path(uri.get());
  if (out.path.empty()) out.path = "/";
  out.has_user = g_uri_get_userinfo(uri.get()) != nullptr;
  return out;
}

}  // namespace

std::string origin_of(std::string_view url) {
  auto p = parse(url);
  if (!p) return "";
  int def = p->scheme == "https" ? 443 : 80;
  std::string out = p->scheme + "://" + p->host;
  if (p->port != def) out += ":" + std::to_string(p->port);
  return out;
}

namespace {

// The folder a storage setting names: "/" for a bucket with a host of its own, "/bucket/" for one
// below the store's host.
std::string folder_of(const Parsed& p) {
  std::string path = p.path.empty() ? "/" : p.path;
  if (path.back() != '/') path += '/';
  return path;
}

// A storage setting as a source of the policy: its origin and, for a bucket below the host, its
// folder.
std::string storage_source(std::string_view setting) {
  auto p = parse(setting);
  if (!p) return "";
  std::string source = origin_of(setting);
  if (std::string folder = folder_of(*p); folder != "/") source += folder;
  return source;
}

}  // namespace

std::string content_security_policy(const pelmo::Settings& s, bool test_build) {
  std::string service = origin_of(s.api_url);
  std::string dev = test_build ? kDevService : "";
  auto hosts = [](std::initializer_list<std::string> list) {
    std::string out;
    for (const auto& h : list)
      if (!h.empty()) out += " " + h;
    return out;
  };
  return "default-src 'self'; connect-src 'self'" +
         hosts({service, dev, storage_source(s.storage_host), storage_source(s.storage_region_host)}) +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data:" + hosts({service, dev});
}

std::vector<AllowedOrigin> http_allow_list(const pelmo::Settings& s, bool test_build) {
  std::vector<AllowedOrigin> out;
  auto allow = [&](const std::string& url, bool in_its_folder) {
    if (auto p = parse(url)) out.push_back({p->scheme, p->host, p->port, in_its_folder ? folder_of(*p) : "/"});
  };
  allow(s.api_url, false);
  if (test_build) {
    allow(kDevService, false);
    allow(kDevServiceByName, false);
  }
  allow(s.update_host, false);
  allow(s.storage_host, true);
  allow(s.storage_region_host, true);
  return out;
}

bool url_allowed(const std::vector<AllowedOrigin>& list, std::string_view url) {
  auto p = parse(url);
  if (!p || p->has_user) return false;
  return std::any_of(list.begin(), list.end(), [&](const AllowedOrigin& o) {
    return o.scheme == p->scheme && o.host == p->host && o.port == p->port && p->path.starts_with(o.folder);
  });
}

std::vector<std::string> embedded_origins(bool dev_ui) {
  std::vector<std::string> out{kEmbeddedOrigin};
  if (dev_ui) out.emplace_back(kDevUiOrigin);
  return out;
}

std::string uri_origin(std::string_view uri) {
  std::string text(uri);
  std::unique_ptr<GUri, decltype(&g_uri_unref)> parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr),
                                                       &g_uri_unref);
  if (!parsed || g_uri_get_userinfo(parsed.get())) return "";
  const char* host = g_uri_get_host(parsed.get());
  if (!host || !*host) return "";
  std::string out = g_uri_get_scheme(parsed.get());
  std::transform(out.begin(), out.end(), out.begin(), ::tolower);
  out += "://";
  out += host;
  if (int port = g_uri_get_port(parsed.get()); port >= 0) out += ":" + std::to_string(port);
  return out;
}

bool is_embedded_uri(std::string_view uri, const std::vector<std::string>& origins) {
  const std::string origin = uri_origin(uri);
  return !origin.empty() && std::find(origins.begin(), origins.end(), origin) != origins.end();
}

NavigationVerdict judge_navigation(std::string_view uri, const std::vector<std::string>& origins) {
  if (is_embedded_uri(uri, origins)) return NavigationVerdict::load;
  if (parse(uri)) return NavigationVerdict::open_in_browser;
  return NavigationVerdict::refuse;
}

}  // namespace shell
