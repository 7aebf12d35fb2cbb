#include "common/fs.h"
#include "service/server/tg_files.h"

namespace orlix::server {

// The data folder's access list rules on Windows; there is no mode to set.
Result<void> WriteFileMode(const std::filesystem::path& path, std::string_view data, unsigned) {
  return fs::WriteFileAtomic(path, data);
}

}  // namespace orlix::server
