#include "helper_core/text.hpp"

#include <unicase.h>
#include <unictype.h>
#include <unistr.h>

#include <cstdlib>

namespace helper_core {
namespace {

const uint8_t* bytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The character at i and its length in bytes.
ucs4_t char_at(std::string_view s, std::size_t i, int& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    len = 1;
    return c;
  }
  ucs4_t uc = 0;
  len = u8_mbtouc(&uc, bytes(s) + i, s.size() - i);
  return uc;
}

bool space_at(std::string_view s, std::size_t i, int& len) { return uc_is_property_white_space(char_at(s, i, len)); }

// Length of the white space that ends s.
std::size_t trailing_space(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    int len = 0;
    if (!space_at(s, start, len) || start + static_cast<std::size_t>(len) != end) break;
    end = start;
  }
  return s.size() - end;
}

}  // namespace

std::string_view trim(std::string_view s) {
  std::size_t i = 0;
  int len = 0;
  while (i < s.size() && space_at(s, i, len)) i += static_cast<std::size_t>(len);
  s.remove_prefix(i);
  s.remove_suffix(trailing_space(s));
  return s;
}

bool has_white_space(std::string_view s) {
  int len = 0;
  for (std::size_t i = 0; i < s.size(); i += static_cast<std::size_t>(len)) {
    if (space_at(s, i, len)) return true;
  }
  return false;
}

bool has_control(std::string_view s) {
  int len = 0;
  for (std::size_t i = 0; i < s.size(); i += static_cast<std::size_t>(len)) {
    const ucs4_t c = char_at(s, i, len);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = 0;
  bool in_word = false;
  int len = 0;
  while (i < s.size()) {
    const bool space = space_at(s, i, len);
    if (space && in_word) out.push_back(s.substr(start, i - start));
    if (!space && !in_word) start = i;
    in_word = !space;
    i += static_cast<std::size_t>(len);
  }
  if (in_word) out.push_back(s.substr(start));
  return out;
}

std::optional<std::string> to_lower(std::string_view s) {
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  if (u8_check(bytes(s), s.size()) != nullptr) return std::nullopt;
  std::size_t n = 0;
  uint8_t* lowered = u8_tolower(bytes(s), s.size(), nullptr, nullptr, nullptr, &n);
  if (!lowered) return std::nullopt;
  std::string out(reinterpret_cast<char*>(lowered), n);
  std::free(lowered);
  return out;
}

}  // namespace helper_core
