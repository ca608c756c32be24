// Any message the page can post: the bridge takes exactly the calls that are an object with a text
// "cmd", hands on "args" unchanged, and refuses everything else with a "malformed call" text of its
// own, without throwing.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "harness.hpp"
#include "shell/bridge.hpp"

using nlohmann::json;

namespace {

using fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  auto parsed = shell::bridge::parse_message(text);

  const json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  const bool call = doc.is_object() && doc.contains("cmd") && doc["cmd"].is_string();
  check(parsed.ok() == call);
  if (!parsed) {
    check(parsed.error().starts_with("malformed call: "));
    return 0;
  }
  check(parsed->first == doc["cmd"].get<std::string>());
  check(parsed->second == (doc.contains("args") ? doc["args"] : json(nullptr)));
  // The answer goes back as text: whatever came in must serialise again.
  (void)parsed->second.dump();
  return 0;
}
