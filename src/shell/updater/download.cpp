#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "http_exchange/exchange.hpp"
#include "shell/updater/updater.hpp"

namespace updater {
namespace {

constexpr long kConnectTimeoutMs = 15'000;
constexpr unsigned kStallSecs = 60;  // a download with no byte for this long is cut

struct Transfer {
  std::uint64_t max_bytes = 0;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  bool too_large = false;
  bool write_failed = false;
  int fd = -1;                  // file sink, or
  std::string* text = nullptr;  // text sink
  const Progress* progress = nullptr;
  std::uint64_t reported = UINT64_MAX;
};

void report(Transfer& t) {
  if (!t.progress || !*t.progress || t.received == t.reported) return;
  // Each report becomes an event to the page: one per percent (or MiB) is plenty.
  auto step = t.total ? std::max<std::uint64_t>(*t.total / 100, 1) : std::uint64_t{1} << 20;
  bool finished = t.total && t.received == *t.total;
  if (finished || t.reported == UINT64_MAX || t.received >= t.reported + step) {
    t.reported = t.received;
    (*t.progress)(t.received, t.total);
  }
}

bool on_head(Transfer& t, SoupMessage* msg) {
  goffset length = soup_message_headers_get_content_length(soup_message_get_response_headers(msg));
  if (length > 0) t.total = static_cast<std::uint64_t>(length);
  // Refused before the first byte when the server announces too much.
  if (t.total && *t.total > t.max_bytes) {
    t.too_large = true;
    return false;
  }
  report(t);
  return true;
}

bool on_data(Transfer& t, std::string_view data) {
  if (t.received + data.size() > t.max_bytes) {
    t.too_large = true;
    return false;
  }
  if (t.text) {
    t.text->append(data);
  } else {
    for (size_t off = 0; off < data.size();) {
      ssize_t w = ::write(t.fd, data.data() + off, data.size() - off);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        t.write_failed = true;
        return false;
      }
      off += static_cast<size_t>(w);
    }
  }
  t.received += data.size();
  report(t);
  return true;
}

pelmo::Result<long> perform(const std::string& url, Transfer& t, long timeout_secs) {
  auto uri = http_exchange::parse_url(url);
  if (!uri) return pelmo::fail("download failed: not an http or https URL");
  // No redirects: a download may come only from the update host itself.
  auto msg = http_exchange::new_message("GET", uri.get(), {{"User-Agent", "pelmo-desktop/" PELMO_VERSION}},
                                        std::nullopt, /*decode=*/false);
  http_exchange::Handlers handlers;
  handlers.on_head = [&t](SoupMessage* m) { return on_head(t, m); };
  handlers.on_data = [&t](std::string_view data) { return on_data(t, data); };
  auto end = http_exchange::run(msg.get(), {kConnectTimeoutMs, timeout_secs * 1000}, kStallSecs, std::move(handlers));
  if (t.too_large)
    return pelmo::fail("the download is larger than the allowed " + std::to_string(t.max_bytes) + " bytes");
  if (t.write_failed) return pelmo::fail("cannot write the download to disk");
  if (end.domain == G_IO_ERROR && end.code == G_IO_ERROR_PARTIAL_INPUT)
    return pelmo::fail("the download was cut short");
  if (end.timed_out() || (end.domain == G_IO_ERROR && end.code == G_IO_ERROR_TIMED_OUT))
    return pelmo::fail("download failed: Timeout was reached");
  if (!end.ok()) return pelmo::fail("download failed: " + end.message);
  return static_cast<long>(soup_message_get_status(msg.get()));
}

}  // namespace

pelmo::Result<Fetched> fetch_text(const std::string& url, std::uint64_t max_bytes, long timeout_secs) {
  Fetched out;
  Transfer t;
  t.max_bytes = max_bytes;
  t.text = &out.body;
  auto status = perform(url, t, timeout_secs);
  if (!status) return pelmo::fail(status.error());
  out.status = *status;
  return out;
}

pelmo::Result<void> download_to(const std::string& url, int fd, std::uint64_t max_bytes, long timeout_secs,
                                const Progress& progress) {
  Transfer t;
  t.max_bytes = max_bytes;
  t.fd = fd;
  t.progress = &progress;
  auto status = perform(url, t, timeout_secs);
  if (!status) return pelmo::fail(status.error());
  if (*status != 200)
    return pelmo::fail("the update server answered the download with HTTP " + std::to_string(*status));
  if (progress && t.reported != t.received) progress(t.received, t.received);
  return {};
}

bool on_update_host(const std::string& url, const std::string& update_host) {
  auto scheme_end = update_host.find("://");
  if (scheme_end == std::string::npos) return false;
  auto scheme = update_host.substr(0, scheme_end);
  if (scheme != "http" && scheme != "https") return false;
  auto authority_end = update_host.find('/', scheme_end + 3);
  std::string origin = update_host.substr(0, authority_end);
  if (origin.size() <= scheme_end + 3) return false;
  return url.size() > origin.size() && url.compare(0, origin.size(), origin) == 0 && url[origin.size()] == '/';
}

}  // namespace updater
