/*
 * Places the service's files under one data folder and limits the size of its two logs. DataDir
 * has to succeed first, since it creates the "logs" folder in which both log functions expect
 * their files. Sizes are checked at these calls alone, so a log can outgrow the limit while it is
 * in use.
 */
#include "service/svc/paths.h"

#include <cstdlib>
#include <system_error>

#include "common/fs.h"
#include "common/log.h"

namespace orlix::svc {

namespace {

constexpr uintmax_t kLogLimit = 5 * 1024 * 1024;

std::filesystem::path ProgramDataRoot() {
  const char* pd = std::getenv("ProgramData");
  if (pd != nullptr && *pd != '\0') return fs::FromUtf8(pd);
  // An unset variable must not turn the data folder into a relative path.
  return DefaultProgramData();
}

// A missing or unreadable file counts as not larger, so a first start moves and deletes nothing.
bool Larger(const std::filesystem::path& p, uintmax_t limit) {
  std::error_code ec;
  uintmax_t size = std::filesystem::file_size(p, ec);
  return !ec && size > limit;
}

}  // namespace

Result<std::filesystem::path> DataDir() {
  std::filesystem::path dir = ProgramDataRoot() / "ORLIX.net";
  if (auto r = fs::MakeDirs(dir / "logs"); !r) return Fail(r.error());
  return dir;
}

void OpenServiceLog(const std::filesystem::path& data_dir) {
  std::filesystem::path file = data_dir / "logs" / "service.log";
  if (Larger(file, kLogLimit)) {
    std::filesystem::path old = file;
    // Appends to the file name itself; the / operator would name an entry below "service.log"
    // instead.
    old += ".1";
    (void)fs::RenameReplacing(file, old);
  }
  (void)log::OpenFile(file);
}

std::filesystem::path PrepareEngineLog(const std::filesystem::path& data_dir) {
  std::filesystem::path file = data_dir / "logs" / "engine.log";
  if (Larger(file, kLogLimit)) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
  }
  return file;
}

}  // namespace orlix::svc
