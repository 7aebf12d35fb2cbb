#pragma once
// The product's entry in the Windows list of installed programs, as values:
// the registry writer stores them, tests read them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orlix::installer {

struct EntryValue {
  std::string name;
  bool number = false;  // a 32-bit number, else text
  std::string text;
  uint32_t value = 0;

  bool operator==(const EntryValue&) const = default;
};

// The values for an installation in `folder` (a Windows path) taking
// `size_kb` KiB.
std::vector<EntryValue> UninstallValues(const std::string& folder, uint32_t size_kb);

// The sizes of every non-folder entry under `folder`, in KiB, the remainder
// dropped; what cannot be read is skipped.
uint32_t DirSizeKB(const std::filesystem::path& folder);

}  // namespace orlix::installer
