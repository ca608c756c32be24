// HTTP over libsoup: the URL parser libsoup itself uses, so that what is checked is what a request
// connects to, and one exchange driven by the calling thread's default main context, with the
// limits libsoup lacks (time to connect, time in all) and an abort.
#pragma once

#include <libsoup/soup.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http_exchange {

struct UriUnref {
  void operator()(GUri* u) const { g_uri_unref(u); }
};
using Uri = std::unique_ptr<GUri, UriUnref>;

struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
using Message = std::unique_ptr<SoupMessage, ObjectUnref>;
using Session = std::unique_ptr<SoupSession, ObjectUnref>;

// An http or https URL with a host, parsed with libsoup's own flags: dot segments resolved, the
// scheme lower case, the scheme's default port filled in; null for anything else.
Uri parse_url(std::string_view url);
// The URL's host as a URL writes it: an IPv6 address in brackets.
std::string host_of(GUri* uri);

// The proxies the environment names, read as curl reads them: http_proxy (lower case only: a
// CGI program's HTTP_PROXY comes from a request's Proxy header), HTTPS_PROXY or https_proxy,
// ALL_PROXY or all_proxy for every scheme, and NO_PROXY or no_proxy, a comma-separated list of
// hosts, domains and addresses to reach directly ("*": all of them). `lookup` reads one variable,
// null when it is not set. Null when no proxy is named: connections go direct, and no proxy lookup
// is made (a lookup of any kind loads GIO's default resolver).
GProxyResolver* new_proxy_resolver(const std::function<const char*(const char*)>& lookup);
// The one every request of this process uses, read from its environment at first use, as curl
// did here before libsoup. GIO's default resolver would also read the desktop's proxy settings,
// through libproxy and dconf: 0.6 MiB of memory.
GProxyResolver* proxy_resolver();

// A session of this thread's default main context. No cap on connections (a page's event streams
// stay open for hours and must not hold back its other requests), no authentication of its own (a
// 401 is an answer) and no I/O time-out unless `stall_secs` (an event stream may be silent).
Session new_session(unsigned stall_secs = 0);

// A request that follows no redirect (a 3xx is the answer) and asks for compressed answers only
// with `decode`; headers go out as given, the body with no content type added.
Message new_message(const std::string& method, GUri* uri,
                    const std::vector<std::pair<std::string, std::string>>& headers,
                    const std::optional<std::string>& body, bool decode);

struct Limits {
  long connect_ms = 0;  // until the request's headers are written; 0: none
  long total_ms = 0;    // the whole exchange, body included; 0: none
};

enum class Cut { none, aborted, connect_timeout, total_timeout, by_handler };

// How an exchange ended: whole (ok), cut, or failed with libsoup's or GIO's error.
struct Ending {
  Cut cut = Cut::none;
  GQuark domain = 0;
  int code = 0;
  std::string message;  // the error's text; empty unless it failed
  bool ok() const { return cut == Cut::none && message.empty(); }
  bool timed_out() const { return cut == Cut::connect_timeout || cut == Cut::total_timeout; }
};

struct Handlers {
  std::function<bool(SoupMessage*)> on_head;         // the answer's head; false ends it (by_handler)
  std::function<bool(std::string_view)> on_data;     // the next bytes of the body; false ends it
  std::function<void(SoupMessage*, Ending)> on_end;  // last; the exchange is gone after it
};

class Exchange;

// Sends the request. Callbacks run on this thread's default main context, never from within
// start() or abort().
Exchange* start(SoupSession* session, SoupMessage* msg, Limits limits, Handlers handlers);
// Ends the exchange: no more data; on_end follows with Cut::aborted.
void abort(Exchange* exchange);

// Runs one exchange to its end on a main context of the calling thread's own, with a session made
// for it alone, so no connection outlives the call: for blocking calls on background threads.
Ending run(SoupMessage* msg, Limits limits, unsigned stall_secs, Handlers handlers);

}  // namespace http_exchange
