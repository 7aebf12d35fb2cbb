#pragma once
// The rules that turn installed-program records (uninstall entries on
// Windows, desktop entries on Linux) into the list offered for split
// tunnelling: where the executable is, which entries are left out, the order.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/system/system.h"

namespace orlix::system {

// The executable named by an uninstall entry's icon text: a trailing icon
// index cut off, blanks and surrounding quotes dropped, the text up to the
// last ".exe" (any letter case). None when there is no ".exe" after the
// first character.
std::optional<std::string> IconExecutable(std::string_view icon);

// Collects entries in the order they are offered; an executable whose
// lower-case file name an earlier entry took, that names an uninstaller,
// setup or updater, or that does not exist is left out.
class AppCollector {
 public:
  using Exists = std::function<bool(const std::string& path)>;
  explicit AppCollector(Exists exists) : exists_(std::move(exists)) {}

  void Offer(std::string_view name, std::string_view path);
  // The entries sorted by lower-case name, bytewise.
  std::vector<AppEntry> Take() &&;

 private:
  Exists exists_;
  std::set<std::string> taken_;
  std::vector<AppEntry> list_;
};

}  // namespace orlix::system
