#include "testing/tempdir/temp_dir.h"

#include <random>
#include <string>

#include "common/format.h"
#include "common/fs.h"

namespace orlix::testing {

TempDir::TempDir(std::string_view prefix) {
  std::random_device rd;
  path_ = std::filesystem::temp_directory_path() / fs::FromUtf8(Sprintf("%s-%08x%08x", prefix, rd(), rd()));
  std::filesystem::create_directories(path_);
  // Readable by others whatever the umask, so that a test of access rights
  // fails on what it made, not on the folder.
  std::filesystem::permissions(path_, std::filesystem::perms(0755));
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace orlix::testing
