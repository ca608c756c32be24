// The managed block of the hosts file: its exact text, the cleaning of domains, and how a new
// file text is composed from the old one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace helper_core {

inline constexpr std::string_view kBlockStart =
    "# >>> pelmo-desktop block start (managed \xE2\x80\x94 do not edit) >>>";
inline constexpr std::string_view kBlockEnd = "# <<< pelmo-desktop block end <<<";

// Lower case without scheme, "www.", path, query and port; none when nothing usable is left
// (empty, white space, no dot), or when a control character or "#" would end up in the file.
std::optional<std::string> normalise_domain(std::string_view raw);

// The current text with every managed block dropped and, when any domain survives cleaning, one
// new block at the end. Line ends become "\n"; the result ends with exactly one "\n".
std::string compose_hosts(std::string_view current, const std::vector<std::string>& domains);

// The domains the first managed block points at 127.0.0.1, without "www.", sorted, unique.
std::vector<std::string> block_domains(std::string_view hosts_text);

// The hosts file's text; a missing file reads as empty, any other failure is its error text (so
// that a file that exists is never rewritten from nothing).
pelmo::Result<std::string> read_hosts_file(const std::string& path);

}  // namespace helper_core
