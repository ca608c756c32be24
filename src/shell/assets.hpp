// Files compiled into the program: the interface bundle and the icons.
#pragma once

#include <optional>
#include <string_view>

namespace shell {

struct Asset {
  std::string_view path;  // relative, e.g. "index.html", "assets/index-1a2b.js"
  std::string_view mime;
  std::string_view data;
};

std::optional<Asset> ui_asset(std::string_view path);
std::optional<Asset> icon_asset(std::string_view path);

}  // namespace shell
