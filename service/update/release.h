#pragma once
// Choosing the installer to update to from a published release list, and the
// version order that decides which release is newer.

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "service/update/settings.h"

namespace orlix::update {

struct Release {
  std::string Version;
  std::string Notes;
  std::string URL;
  int64_t Size = 0;
  std::string SHA256;  // 64 lower-case hex digits
};

// -1, 0 or 1 as `a` is older than, the same as or newer than `b`: semantic
// versions with an optional leading "v"; unparsable parts count as 0.
int Compare(std::string_view a, std::string_view b);

// The version in an installer's file name "ORLIX.net-Setup-<version>.exe",
// or nothing when the name is not one.
std::optional<std::string> InstallerVersion(std::string_view asset_name);

// The newest installer in `list` (GitHub's release JSON) that the publisher
// released and uploaded, with a SHA-256 digest and an address under the
// repository's download prefix. Nothing when none qualifies; an error when
// the list does not parse.
Result<std::optional<Release>> Pick(std::string_view list, std::string_view current, const Settings& settings);

}  // namespace orlix::update
