#pragma once
// One file of a page, carried inside the program (see orlix_embed_assets).

#include <string_view>

namespace orlix::shell {

struct Asset {
  std::string_view path;  // relative to the origin, without a leading "/": "index.html", "cats/c01.webp"
  std::string_view mime;
  std::string_view data;
};

}  // namespace orlix::shell
