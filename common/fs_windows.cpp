#include <windows.h>

#include "common/format.h"
#include "common/fs.h"
#include "common/win/error.h"

namespace orlix::fs {

Result<void> RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Fail(win::LastError(Sprintf("rename %s", ToUtf8(to))));
  }
  return {};
}

}  // namespace orlix::fs
