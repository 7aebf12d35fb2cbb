#pragma once
// The tests' temporary folder: one of its own under the system's temporary
// folder, named at random so that the test runs of two checkouts at once
// never meet, and removed with its content when it goes.

#include <filesystem>
#include <string_view>

namespace orlix::testing {

class TempDir {
 public:
  // "<prefix>-<random hex>".
  explicit TempDir(std::string_view prefix = "orlix-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace orlix::testing
