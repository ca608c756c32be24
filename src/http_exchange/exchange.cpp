#include "http_exchange/exchange.hpp"

#include <algorithm>
#include <climits>

namespace http_exchange {

class Exchange {
 public:
  SoupSession* session = nullptr;
  SoupMessage* msg = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  GInputStream* body = nullptr;
  Handlers handlers;
  Cut cut = Cut::none;
  GSource* connect_timer = nullptr;
  GSource* total_timer = nullptr;
  gulong wrote_headers = 0;
};

namespace {

constexpr gsize kReadBytes = 64u << 10;

void stop_timer(GSource*& timer) {
  if (!timer) return;
  g_source_destroy(timer);
  g_source_unref(timer);
  timer = nullptr;
}

void cut(Exchange* e, Cut why) {
  if (e->cut == Cut::none) e->cut = why;
  g_cancellable_cancel(e->cancellable);
}

GSource* timer(long ms, GSourceFunc fired, Exchange* e) {
  if (ms <= 0) return nullptr;
  GSource* t = g_timeout_source_new(static_cast<guint>(std::min<long>(ms, UINT_MAX)));
  g_source_set_callback(t, fired, e, nullptr);
  GMainContext* context = g_main_context_ref_thread_default();
  g_source_attach(t, context);
  g_main_context_unref(context);
  return t;
}

gboolean on_connect_timeout(gpointer p) {
  auto* e = static_cast<Exchange*>(p);
  cut(e, Cut::connect_timeout);
  return G_SOURCE_CONTINUE;  // removed by finish()
}

gboolean on_total_timeout(gpointer p) {
  auto* e = static_cast<Exchange*>(p);
  cut(e, Cut::total_timeout);
  return G_SOURCE_CONTINUE;
}

// The request is on the wire: the connection, its TLS handshake included, is made.
void on_wrote_headers(SoupMessage*, gpointer p) { stop_timer(static_cast<Exchange*>(p)->connect_timer); }

void finish(Exchange* e, GError* error) {
  Ending end;
  end.cut = e->cut;
  if (error) {
    if (e->cut == Cut::none) {
      end.domain = error->domain;
      end.code = error->code;
      end.message = error->message;
    }
    g_error_free(error);
  }
  stop_timer(e->connect_timer);
  stop_timer(e->total_timer);
  g_signal_handler_disconnect(e->msg, e->wrote_headers);
  if (e->body) {
    // A body not read to its end: cancelled first, closing it drops the connection rather than
    // reading the rest of the body.
    if (!end.ok()) g_cancellable_cancel(e->cancellable);
    g_object_unref(e->body);
  }
  if (e->handlers.on_end) e->handlers.on_end(e->msg, std::move(end));
  g_object_unref(e->cancellable);
  g_object_unref(e->msg);
  g_object_unref(e->session);
  delete e;
}

void on_read(GObject* source, GAsyncResult* result, gpointer p);

void read_next(Exchange* e) {
  g_input_stream_read_bytes_async(e->body, kReadBytes, G_PRIORITY_DEFAULT, e->cancellable, on_read, e);
}

void on_read(GObject* source, GAsyncResult* result, gpointer p) {
  auto* e = static_cast<Exchange*>(p);
  GError* error = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (!bytes) return finish(e, error);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // Bytes that arrive after an abort or a time-out are dropped.
  if (e->cut == Cut::none && size > 0 && e->handlers.on_data && !e->handlers.on_data({data, size}))
    cut(e, Cut::by_handler);
  g_bytes_unref(bytes);
  if (size == 0 || e->cut != Cut::none) return finish(e, nullptr);
  read_next(e);
}

void on_sent(GObject* source, GAsyncResult* result, gpointer p) {
  auto* e = static_cast<Exchange*>(p);
  GError* error = nullptr;
  e->body = soup_session_send_finish(SOUP_SESSION(source), result, &error);
  if (!e->body) return finish(e, error);
  stop_timer(e->connect_timer);
  if (e->cut == Cut::none && e->handlers.on_head && !e->handlers.on_head(e->msg)) cut(e, Cut::by_handler);
  if (e->cut != Cut::none) return finish(e, nullptr);
  read_next(e);
}

}  // namespace

Uri parse_url(std::string_view url) {
  std::string text(url);
  Uri uri(g_uri_parse(text.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr));
  if (!uri) return nullptr;
  const std::string_view scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  if ((scheme != "http" && scheme != "https") || !host || !*host) return nullptr;
  return uri;
}

std::string host_of(GUri* uri) {
  std::string host = g_uri_get_host(uri);
  if (host.find(':') != std::string::npos) host.insert(0, 1, '[').push_back(']');
  return host;
}

GProxyResolver* new_proxy_resolver(const std::function<const char*(const char*)>& lookup) {
  auto either = [&](const char* upper, const char* lower) -> std::string {
    const char* v = lookup(lower);
    if (!v || !*v) v = upper ? lookup(upper) : nullptr;
    return v ? v : "";
  };
  std::string all = either("ALL_PROXY", "all_proxy");
  std::string http = either(nullptr, "http_proxy");
  std::string https = either("HTTPS_PROXY", "https_proxy");
  if (all.empty() && http.empty() && https.empty()) return nullptr;
  gchar** skip = g_strsplit(either("NO_PROXY", "no_proxy").c_str(), ",", -1);
  std::vector<const char*> ignore;
  for (gchar** host = skip; *host; ++host) {
    if (std::string_view(g_strstrip(*host)) == "*") {
      g_strfreev(skip);
      return nullptr;
    }
    if (**host) ignore.push_back(*host);
  }
  ignore.push_back(nullptr);
  auto* resolver = G_SIMPLE_PROXY_RESOLVER(g_simple_proxy_resolver_new(all.empty() ? nullptr : all.c_str(), nullptr));
  g_simple_proxy_resolver_set_ignore_hosts(resolver, const_cast<gchar**>(ignore.data()));
  g_strfreev(skip);
  if (!http.empty()) g_simple_proxy_resolver_set_uri_proxy(resolver, "http", http.c_str());
  if (!https.empty()) g_simple_proxy_resolver_set_uri_proxy(resolver, "https", https.c_str());
  return G_PROXY_RESOLVER(resolver);
}

GProxyResolver* proxy_resolver() {
  static GProxyResolver* const resolver = new_proxy_resolver([](const char* name) { return g_getenv(name); });
  return resolver;
}

Session new_session(unsigned stall_secs) {
  Session session(soup_session_new_with_options("max-conns", G_MAXINT, "max-conns-per-host", G_MAXINT, "timeout",
                                                stall_secs, "proxy-resolver", proxy_resolver(), nullptr));
  soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_AUTH_MANAGER);
  return session;
}

Message new_message(const std::string& method, GUri* uri,
                    const std::vector<std::pair<std::string, std::string>>& headers,
                    const std::optional<std::string>& body, bool decode) {
  Message msg(soup_message_new_from_uri(method.c_str(), uri));
  soup_message_add_flags(msg.get(), SOUP_MESSAGE_NO_REDIRECT);
  if (!decode) soup_message_disable_feature(msg.get(), SOUP_TYPE_CONTENT_DECODER);
  SoupMessageHeaders* out = soup_message_get_request_headers(msg.get());
  for (const auto& [name, value] : headers) soup_message_headers_append(out, name.c_str(), value.c_str());
  if (body) {
    GBytes* bytes = g_bytes_new(body->data(), body->size());
    soup_message_set_request_body_from_bytes(msg.get(), nullptr, bytes);
    g_bytes_unref(bytes);
  }
  return msg;
}

Exchange* start(SoupSession* session, SoupMessage* msg, Limits limits, Handlers handlers) {
  auto* e = new Exchange();
  e->session = SOUP_SESSION(g_object_ref(session));
  e->msg = SOUP_MESSAGE(g_object_ref(msg));
  e->handlers = std::move(handlers);
  e->connect_timer = timer(limits.connect_ms, on_connect_timeout, e);
  e->total_timer = timer(limits.total_ms, on_total_timeout, e);
  e->wrote_headers = g_signal_connect(msg, "wrote-headers", G_CALLBACK(on_wrote_headers), e);
  soup_session_send_async(session, msg, G_PRIORITY_DEFAULT, e->cancellable, on_sent, e);
  return e;
}

void abort(Exchange* exchange) { cut(exchange, Cut::aborted); }

Ending run(SoupMessage* msg, Limits limits, unsigned stall_secs, Handlers handlers) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  std::optional<Ending> ended;
  {
    Session session = new_session(stall_secs);
    handlers.on_end = [&ended](SoupMessage*, Ending end) { ended = std::move(end); };
    start(session.get(), msg, limits, std::move(handlers));
    while (!ended) g_main_context_iteration(context, TRUE);
    soup_session_abort(session.get());
  }
  // What the session's connections left behind, before the context goes.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return *ended;
}

}  // namespace http_exchange
