#include <windows.h>

#include "app/system/log.h"
#include "common/crypto/encoding.h"
#include "common/crypto/hash.h"
#include "common/fs.h"
#include "common/strings.h"
#include "common/win/handle.h"
#include "common/win/wide.h"

namespace orlix::system {
namespace {

// A line that waits longer than this for the other process is dropped.
constexpr DWORD kLockWaitMs = 5000;

// One mutex per log file in the session's namespace, which both app
// processes share.
std::wstring lockName(const std::filesystem::path& log) {
  auto digest = crypto::Sha256(ToLower(fs::ToUtf8(log)));
  return win::Wide("Local\\orlix-net-app-log-" + crypto::HexEncode(crypto::ByteView(digest.data(), 12)));
}

}  // namespace

void AppendLogLine(const std::filesystem::path& log, std::string_view line) {
  win::Handle lock(CreateMutexW(nullptr, FALSE, lockName(log).c_str()));
  if (!lock) return;
  DWORD waited = WaitForSingleObject(lock.get(), kLockWaitMs);
  // An abandoned mutex is ours too: its holder died, the file is as it left it.
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return;
  WIN32_FILE_ATTRIBUTE_DATA attrs{};
  if (GetFileAttributesExW(log.c_str(), GetFileExInfoStandard, &attrs) &&
      !(attrs.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    uint64_t size = (static_cast<uint64_t>(attrs.nFileSizeHigh) << 32) | attrs.nFileSizeLow;
    if (NeedsRotation(size)) {
      std::filesystem::path old = log;
      old += L".old";
      MoveFileExW(log.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
  }
  {
    win::FileHandle file(CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) {
      DWORD wrote = 0;
      WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr);
    }
  }
  ReleaseMutex(lock.get());
}

}  // namespace orlix::system
