#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "shell/updater/updater.hpp"

namespace updater {
namespace {

struct Transfer {
  std::uint64_t max_bytes = 0;
  std::uint64_t received = 0;
  bool too_large = false;
  bool write_failed = false;
  int fd = -1;                  // file sink, or
  std::string* text = nullptr;  // text sink
  const Progress* progress = nullptr;
  std::uint64_t reported = UINT64_MAX;
};

size_t on_data(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t.received + len > t.max_bytes) {
    t.too_large = true;
    return 0;
  }
  if (t.text) {
    t.text->append(data, len);
  } else {
    for (size_t off = 0; off < len;) {
      ssize_t w = ::write(t.fd, data + off, len - off);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        t.write_failed = true;
        return 0;
      }
      off += static_cast<size_t>(w);
    }
  }
  t.received += len;
  return len;
}

int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  auto done = static_cast<std::uint64_t>(now);
  if (!t.progress || !*t.progress || done == t.reported) return 0;
  // Each report becomes an event to the page: one per percent (or MiB) is plenty.
  auto step = total > 0 ? std::max<std::uint64_t>(static_cast<std::uint64_t>(total) / 100, 1) : std::uint64_t{1} << 20;
  bool finished = total > 0 && done == static_cast<std::uint64_t>(total);
  if (finished || t.reported == UINT64_MAX || done >= t.reported + step) {
    t.reported = done;
    (*t.progress)(done, total > 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(total)) : std::nullopt);
  }
  return 0;
}

pelmo::Result<long> perform(const std::string& url, Transfer& t, long timeout_secs) {
  static const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!curl_ready) return pelmo::fail("the HTTP library failed to start");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return pelmo::fail("the HTTP library failed to start");
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // No redirects: a download may come only from the update host itself.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, timeout_secs);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.max_bytes));
  curl_easy_setopt(h, CURLOPT_USERAGENT, "pelmo-desktop/" PELMO_VERSION);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  CURLcode rc = curl_easy_perform(h);
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return pelmo::fail("the download is larger than the allowed " + std::to_string(t.max_bytes) + " bytes");
  if (t.write_failed) return pelmo::fail("cannot write the download to disk");
  if (rc == CURLE_PARTIAL_FILE) return pelmo::fail("the download was cut short");
  if (rc != CURLE_OK) return pelmo::fail(std::string("download failed: ") + curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return status;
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
