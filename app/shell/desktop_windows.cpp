// File dialogs through the common dialogs, the clipboard through the
// clipboard API.

#include <windows.h>
#include <commdlg.h>

#include <thread>

#include "app/shell/platform.h"
#include "common/format.h"
#include "common/win/error.h"
#include "common/win/wide.h"

namespace orlix::shell {

namespace {

// Success with an empty string means the user cancelled, as on Linux.
Result<std::string> Ask(const FileDialog& dialog, bool save) {
  // "name\0pattern\0...\0\0"
  std::wstring filter;
  for (const auto& f : dialog.filters) {
    filter += win::Wide(f.name);
    filter.push_back(L'\0');
    filter += win::Wide(f.pattern);
    filter.push_back(L'\0');
  }
  // Each pair brought its own two terminators; this extra one ends the whole list.
  filter.push_back(L'\0');
  std::wstring title = win::Wide(dialog.title);
  // The buffer is input as well as output: its text is the proposed name, so the zero fill means
  // no proposal.
  std::vector<wchar_t> path(32768, L'\0');
  std::wstring proposed = win::Wide(dialog.defaultName);
  // The strict comparison leaves room for the terminator. A name that is too long is dropped, not
  // cut.
  if (save && proposed.size() < path.size()) std::copy(proposed.begin(), proposed.end(), path.begin());
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = GetForegroundWindow();
  ofn.lpstrFilter = dialog.filters.empty() ? nullptr : filter.c_str();
  ofn.lpstrFile = path.data();
  ofn.nMaxFile = static_cast<DWORD>(path.size());
  ofn.lpstrTitle = title.c_str();
  // A save may name a new file but asks before replacing one; an open must name a file that
  // exists.
  ofn.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR |
              (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
  BOOL ok = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
  if (ok) return win::Narrow(path.data());
  // The dialog returns FALSE for a cancel and for a failure alike; only this code tells them
  // apart.
  DWORD e = CommDlgExtendedError();
  if (e == 0) return std::string();  // cancelled
  return Fail(Errorf("file dialog: error %d", static_cast<int>(e)));
}

}  // namespace

Result<std::string> AskOpenFile(const FileDialog& dialog) { return Ask(dialog, false); }
Result<std::string> AskSaveFile(const FileDialog& dialog) { return Ask(dialog, true); }

Result<void> PutOnClipboard(std::string_view text) {
  std::wstring wide = win::Wide(text);
  // Another program may hold the clipboard for a moment.
  bool open = false;
  // Up to 20 tries with 10 ms pauses, so about 200 ms at worst. Success ends the loop before the
  // sleep.
  for (int i = 0; i < 20 && !(open = OpenClipboard(nullptr)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!open) return Fail(win::LastError("clipboard: open"));
  // The clipboard takes movable memory, and the text needs its terminator: "ab" takes 3 units, 6
  // bytes.
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
  Result<void> r;
  if (mem == nullptr) {
    r = Fail(win::LastError("clipboard: memory"));
  } else {
    auto* dst = static_cast<wchar_t*>(GlobalLock(mem));
    std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, dst);
    GlobalUnlock(mem);
    // Once SetClipboardData succeeds the system owns the memory, so it is freed here only on
    // failure.
    if (!EmptyClipboard() || SetClipboardData(CF_UNICODETEXT, mem) == nullptr) {
      r = Fail(win::LastError("clipboard: set"));
      GlobalFree(mem);
    }
  }
  // Reached on failures too, since an open clipboard shuts out other programs.
  CloseClipboard();
  return r;
}

}  // namespace orlix::shell
