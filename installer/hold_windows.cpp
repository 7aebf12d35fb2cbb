/*
 * Blocks a path by keeping its file open for the life of the Hold.
 */
#include <windows.h>

#include "common/win/handle.h"
#include "installer/hold.h"

namespace orlix::installer::testing {
namespace {

class OpenHold final : public Hold {
 public:
  explicit OpenHold(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    // Share mode 0 refuses other opens for reading, writing or deleting; OPEN_ALWAYS creates a
    // missing file first.
    file_.reset(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  }

 private:
  win::FileHandle file_;
};

}  // namespace

std::unique_ptr<Hold> HoldFile(const std::filesystem::path& path) { return std::make_unique<OpenHold>(path); }

const bool kHeldIsInUse = true;

}  // namespace orlix::installer::testing
