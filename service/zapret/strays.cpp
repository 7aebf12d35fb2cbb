/*
 * Decides whether a process image is ours: it lies under the given bin folder or below any folder
 * named "orlix.net"; both arguments must already be lowercase.
 */
#include "service/zapret/process.h"

#include <filesystem>

namespace orlix::zapret {

bool IsOwnStray(std::string_view lowerImage, std::string_view lowerBinPrefix) {
  constexpr char sep = static_cast<char>(std::filesystem::path::preferred_separator);
  // Separators on both sides demand a whole folder name, so "myorlix.net" does not match.
  const std::string marker = std::string(1, sep) + "orlix.net" + sep;
  return lowerImage.starts_with(lowerBinPrefix) || lowerImage.find(marker) != std::string_view::npos;
}

}  // namespace orlix::zapret
