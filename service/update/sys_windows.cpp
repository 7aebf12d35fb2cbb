/*
 * Implements the updater's system calls with the Windows API. Protection rests on the folder:
 * secureDir sets its access list, and createPrivateFile relies on inheriting it, so a file made in
 * another folder gets that folder's access instead. runDetached and the registry lookup stand on
 * their own.
 */
#include <windows.h>
#include <sddl.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/format.h"
#include "common/fs.h"
#include "common/win/cmdline.h"
#include "common/win/error.h"
#include "common/win/handle.h"
#include "common/win/wide.h"
#include "service/update/sys.h"

namespace orlix::update {
namespace {

// Protected: nothing inherited from the data folder; full access for SYSTEM
// and Administrators, passed on to everything created inside.
constexpr wchar_t kDownloadDirSddl[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

struct LocalFreeDeleter {
  void operator()(void* p) const { LocalFree(p); }
};

}  // namespace

Result<void> secureDir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec) return Fail(Error(Sprintf("remove %s: %s", fs::ToUtf8(dir), ec.message()), ec.value()));
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kDownloadDirSddl, SDDL_REVISION_1, &sd, nullptr)) {
    return Fail(win::LastError("security descriptor"));
  }
  // The conversion allocates the descriptor with LocalAlloc. This owner frees it on both returns
  // below and keeps it alive while CreateDirectoryW reads it through sa.
  std::unique_ptr<void, LocalFreeDeleter> owned(sd);
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  // The access list is applied as the folder is created, so there is no moment with inherited
  // access. The call fails if the name exists again after the removal, so a folder made by someone
  // else in between is not taken over.
  if (!CreateDirectoryW(dir.c_str(), &sa)) return Fail(win::LastError("create " + fs::ToUtf8(dir)));
  return {};
}

Result<File> createPrivateFile(const std::filesystem::path& path) {
  // Access comes from the download folder's inherited entries.
  std::FILE* f = _wfopen(path.c_str(), L"wb");
  if (f == nullptr) return Fail(Error(Sprintf("create %s: %s", fs::ToUtf8(path), std::strerror(errno)), errno));
  return File(f);
}

std::string releaseServerSetting() {
  wchar_t buf[1024];
  // The size is in bytes, 2048 for 1024 wide characters. A value that does not fit makes the call
  // fail and counts as no setting, like a missing one.
  DWORD bytes = sizeof buf;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ORLIX.net", L"ReleaseServer",
                   RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, buf, &bytes) != ERROR_SUCCESS)
    return "";
  return win::Narrow(buf);
}

Result<void> runDetached(const std::string& program, const std::vector<std::string>& args) {
  std::wstring cmd = win::Wide(win::QuoteCommandLine(program, args));
  std::wstring app = win::Wide(program);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  // The program is passed separately, so Windows need not work out from the command line where a
  // path with spaces ends. The command line must be a writable buffer, hence cmd.data(). FALSE
  // keeps this process's handles from the child.
  if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP,
                      nullptr, nullptr, &si, &pi)) {
    return Fail(win::LastError("start " + program));
  }
  win::Handle process(pi.hProcess);
  win::Handle thread(pi.hThread);
  return {};
}

}  // namespace orlix::update
