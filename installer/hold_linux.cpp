/*
 * Blocks a path with a folder, since a file cannot be renamed over one.
 */
#include <fstream>

#include "installer/hold.h"

namespace orlix::installer::testing {
namespace {

class FolderHold final : public Hold {
 public:
  explicit FolderHold(std::filesystem::path path) : path_(std::move(path)) {
    std::filesystem::remove(path_);
    std::filesystem::create_directories(path_);
    // The file inside makes the folder non-empty, so a plain remove fails too; remove_all clears
    // both at the end.
    std::ofstream(path_ / "inside") << "x";
  }
  ~FolderHold() override { std::filesystem::remove_all(path_); }

 private:
  std::filesystem::path path_;
};

}  // namespace

std::unique_ptr<Hold> HoldFile(const std::filesystem::path& path) { return std::make_unique<FolderHold>(path); }

const bool kHeldIsInUse = false;

}  // namespace orlix::installer::testing
