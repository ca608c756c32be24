// Anything a peer can send: the lossy decoding must not depend on where reads split the stream,
// and whatever parses must survive a round trip unchanged.
#include <unistr.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "helper_core/framing.hpp"
#include "helper_core/protocol.hpp"

using namespace helper_core;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::string decode(std::string_view a, std::string_view b) {
  std::string out;
  Utf8LossyDecoder d;
  d.feed(a, out);
  d.feed(b, out);
  d.finish(out);
  return out;
}

void round_trip(std::string_view line) {
  if (auto request = parse_request(line)) {
    auto text = to_json(*request);
    check(text.has_value());
    auto back = parse_request(*text);
    check(back.has_value() && to_json(*back) == text);
  }
  if (auto response = parse_response(line)) {
    auto back = parse_response(to_json(*response));
    check(back && back->ok == response->ok && back->error == response->error);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string whole = decode(raw, {});
  const std::size_t cut = size ? data[0] % (size + 1) : 0;
  check(decode(raw.substr(0, cut), raw.substr(cut)) == whole);
  check(u8_check(reinterpret_cast<const std::uint8_t*>(whole.data()), whole.size()) == nullptr);
  round_trip(first_line(whole));
  round_trip(raw);
  return 0;
}
