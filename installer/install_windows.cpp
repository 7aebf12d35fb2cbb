// The installation operations on Windows: the uninstall key in the 64-bit
// registry view, the service control manager and the service program,
// tasklist and taskkill, shell links through WScript.Shell, the folder
// dialog and the desktop shell.

#include <windows.h>
#include <knownfolders.h>
#include <oleauto.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wininet.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "common/format.h"
#include "common/fs.h"
#include "common/strings.h"
#include "common/win/cmdline.h"
#include "common/win/error.h"
#include "common/win/handle.h"
#include "common/win/wide.h"
#include "installer/extract.h"
#include "installer/folder.h"
#include "installer/machine.h"
#include "installer/names.h"
#include "installer/process_windows.h"
#include "installer/session_windows.h"
#include "installer/uninstall_entry.h"

namespace orlix::installer {
namespace {

using namespace std::chrono_literals;

constexpr auto kAfterKill = 600ms;
// 75 polls of 200 ms give a service up to 15 seconds to stop.
constexpr int kStopPolls = 75;
constexpr auto kStopPoll = 200ms;
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kInternetSettings[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// A registry key is released with RegCloseKey, not CloseHandle, and null stands for "no key".
struct KeyTraits {
  using Type = HKEY;
  static HKEY Invalid() { return nullptr; }
  static void Close(HKEY k) { RegCloseKey(k); }
};
using Key = win::Owned<KeyTraits>;

struct ScTraits {
  using Type = SC_HANDLE;
  static SC_HANDLE Invalid() { return nullptr; }
  static void Close(SC_HANDLE h) { CloseServiceHandle(h); }
};
using ScHandle = win::Owned<ScTraits>;

// A missing key and a refused one both come back as an empty Key, so callers test the key and
// cannot tell the reason.
Key OpenKey(HKEY root, const std::wstring& path, REGSAM access) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, access, &k) != ERROR_SUCCESS) return Key();
  return Key(k);
}

// Asks for the size first, then reads. Only REG_SZ is accepted; another type, a missing value or
// one that grew between the two calls gives "".
std::string ReadText(HKEY key, const wchar_t* name) {
  DWORD type = 0, bytes = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || type != REG_SZ) return "";
  // Registry text may be stored without its terminator, so one more character is kept as a null.
  // "1.2" stored with a terminator is 8 bytes: the buffer gets 5 characters and is then cut to 3.
  std::wstring buf(bytes / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &bytes) != ERROR_SUCCESS)
    return "";
  buf.resize(wcsnlen(buf.c_str(), buf.size()));
  return win::Narrow(buf);
}

std::string UninstallValue(const wchar_t* name) {
  // KEY_WOW64_64KEY makes a 32-bit process see the same key as a 64-bit one. Writing and deleting
  // the entry use the same flag, or they would work on another key.
  Key k = OpenKey(HKEY_LOCAL_MACHINE, win::Wide(kUninstallKey), KEY_QUERY_VALUE | KEY_WOW64_64KEY);
  return k ? ReadText(k.get(), name) : "";
}

std::string KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR p = nullptr;
  std::string out;
  if (SHGetKnownFolderPath(id, 0, nullptr, &p) == S_OK) out = win::Narrow(p);
  // The buffer is to be freed even when the call failed; freeing null does nothing.
  CoTaskMemFree(p);
  return out;
}

// COM on the calling thread for one operation; every call runs on a task of its own.
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    // S_FALSE, meaning COM was already initialized on this thread, is a success and must be
    // balanced as well. A failed call must not be.
    if (SUCCEEDED(hr_)) CoUninitialize();
  }

 private:
  HRESULT hr_;
};

// Owns one reference and releases it at the end of the scope. out() does not release an earlier
// pointer, so it is to be used only while p is null. Declare it after the ComScope, so that the
// release comes before CoUninitialize.
template <class T>
struct ComPtr {
  T* p = nullptr;
  ~ComPtr() {
    if (p != nullptr) p->Release();
  }
  T** out() { return &p; }
  T* operator->() const { return p; }
};

// VariantClear frees whatever the variant holds: the string allocated here, or an object reference
// that a call stored in it.
struct Variant {
  VARIANT v;
  Variant() { VariantInit(&v); }
  explicit Variant(const std::string& s) {
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(win::Wide(s).c_str());
  }
  ~Variant() { VariantClear(&v); }
};

Error ComError(std::string_view what, HRESULT hr) { return win::CodeError(what, static_cast<unsigned long>(hr)); }

// One late-bound call on an automation object.
HRESULT Invoke(IDispatch* object, const wchar_t* name, WORD kind, Variant* arg, Variant* result) {
  DISPID id = 0;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  // The method or property is looked up by name at run time, so a misspelt name shows up only as a
  // failed HRESULT.
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  DISPPARAMS params{};
  DISPID named = DISPID_PROPERTYPUT;
  if (arg != nullptr) {
    params.rgvarg = &arg->v;
    params.cArgs = 1;
  }
  // Automation requires the new value of a property to be passed as an argument named
  // DISPID_PROPERTYPUT; without it the assignment is rejected.
  if (kind == DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &named;
    params.cNamedArgs = 1;
  }
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, kind, &params, result ? &result->v : nullptr, nullptr,
                        nullptr);
}

// True for folders as well as files. A path whose attributes cannot be read counts as missing.
bool Exists(const std::string& path) { return GetFileAttributesW(win::Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

std::string SelfPath() {
  // Room for the longest path Windows allows, 32767 characters, and its terminator. The returned
  // length leaves the terminator out, so resizing to it gives the exact text.
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return win::Narrow(buf);
}

// Apart from the clock it keeps no state: each call asks the system afresh. Methods that return a
// Result can report a failure; the void ones are best effort and tell the caller nothing.
class WindowsMachine final : public Machine {
 public:
  explicit WindowsMachine(Clock& clock) : clock_(clock) {}

  std::string InstalledDir() override { return UninstallValue(L"InstallLocation"); }
  std::string InstalledVersion() override { return UninstallValue(L"DisplayVersion"); }

  bool AppRunning() override {
    // tasklist also succeeds when nothing matches, so the output is searched for the name instead
    // of trusting the exit code. If tasklist cannot be run, the answer is "not running".
    auto r = RunHidden(SystemProgram("tasklist.exe"), {"/FI", std::string("IMAGENAME eq ") + kAppExe, "/NH"});
    if (!r) return false;
    return ToLower(r->output).find(ToLower(kAppExe)) != std::string::npos;
  }

  void CloseApp() override {
    (void)RunHidden(SystemProgram("taskkill.exe"), {"/IM", kAppExe, "/F"});
    // The killed processes release their files a moment later.
    clock_.Sleep(kAfterKill);
  }

  // Only an unreachable service manager is an error. A service that cannot be opened, one that
  // does not take the stop request and one still stopping after the last poll all return success,
  // so success is no proof that the service has stopped.
  Result<void> StopService() override {
    ScHandle m(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!m) return Fail(win::LastError("open service manager"));
    ScHandle s(OpenServiceW(m.get(), win::Wide(kServiceName).c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (!s) return {};
    SERVICE_STATUS st{};
    if (!ControlService(s.get(), SERVICE_CONTROL_STOP, &st) || st.dwCurrentState == SERVICE_STOPPED) return {};
    // The stop request returns while the service is still shutting down, so its state is polled. A
    // failed query ends the wait as well.
    for (int i = 0; i < kStopPolls; ++i) {
      clock_.Sleep(kStopPoll);
      if (!QueryServiceStatus(s.get(), &st) || st.dwCurrentState == SERVICE_STOPPED) return {};
    }
    return {};
  }

  Result<void> InstallService(const std::string& folder) override {
    const std::string exe = JoinDir(folder, kServiceExe);
    auto r = RunHidden(exe, {"install"});
    if (!r) return Fail(r.error());
    if (r->exit_code == 0) return {};
    // The service program's own output explains a failure best; the exit status is used only when
    // it printed nothing.
    std::string text(TrimSpace(r->output));
    if (text.empty()) text = Sprintf("%s install: exit status %d", exe, r->exit_code);
    return Fail(text);
  }

  void UninstallService(const std::string& folder) override {
    const std::string exe = JoinDir(folder, kServiceExe);
    // While the service program is there, removal is left to it and its result is ignored. The
    // service manager is used only when the program is gone, so that a leftover registration can
    // still be deleted.
    if (Exists(exe)) {
      (void)RunHidden(exe, {"uninstall"});
      return;
    }
    ScHandle m(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!m) return;
    ScHandle s(OpenServiceW(m.get(), win::Wide(kServiceName).c_str(), DELETE));
    if (s) DeleteService(s.get());
  }

  // An unknown known folder gives no path rather than one in the current folder.
  std::string StartMenuLink() override { return LinkIn(KnownFolder(FOLDERID_CommonPrograms)); }
  std::string DesktopLink() override { return LinkIn(KnownFolder(FOLDERID_PublicDesktop)); }

  Result<void> Shortcut(const std::string& link, const std::string& target, const std::string& workdir,
                        const std::string& description) override {
    // LinkIn gives an empty path when the system does not name the folder.
    if (link.empty()) return Fail("shortcut: the folder for it is unknown");
    ComScope com;
    CLSID clsid{};
    if (HRESULT hr = CLSIDFromProgID(L"WScript.Shell", &clsid); FAILED(hr)) return Fail(ComError("WScript.Shell", hr));
    ComPtr<IDispatch> shell;
    if (HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                      reinterpret_cast<void**>(shell.out()));
        FAILED(hr))
      return Fail(ComError("WScript.Shell", hr));
    Variant path(link), made;
    if (HRESULT hr = Invoke(shell.p, L"CreateShortcut", DISPATCH_METHOD, &path, &made); FAILED(hr))
      return Fail(ComError("CreateShortcut", hr));
    if (made.v.vt != VT_DISPATCH || made.v.pdispVal == nullptr) return Fail("CreateShortcut: no shortcut object");
    // Borrowed from `made`, which releases it; an extra Release here would free the object too
    // early.
    IDispatch* sc = made.v.pdispVal;
    // Property errors leave a link that still opens its target.
    Variant t(target), w(workdir), d(description), i(target + ",0");
    Invoke(sc, L"TargetPath", DISPATCH_PROPERTYPUT, &t, nullptr);
    Invoke(sc, L"WorkingDirectory", DISPATCH_PROPERTYPUT, &w, nullptr);
    Invoke(sc, L"Description", DISPATCH_PROPERTYPUT, &d, nullptr);
    // The value is a path and an icon index, so ",0" takes the first icon of the target itself.
    Invoke(sc, L"IconLocation", DISPATCH_PROPERTYPUT, &i, nullptr);
    // Nothing is on disk until Save, so this is the one call on the link object whose failure is
    // returned.
    if (HRESULT hr = Invoke(sc, L"Save", DISPATCH_METHOD, nullptr, nullptr); FAILED(hr))
      return Fail(ComError("save " + link, hr));
    return {};
  }

  void RemoveFile(const std::string& path) override {
    if (!path.empty()) DeleteFileW(win::Wide(path).c_str());
  }

  Result<void> WriteUninstallEntry(const std::string& folder) override {
    HKEY raw = nullptr;
    // Opens the key when it already exists, so installing again overwrites the values in place.
    LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, win::Wide(kUninstallKey).c_str(), 0, nullptr, 0,
                                 KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &raw, nullptr);
    if (rc != ERROR_SUCCESS) return Fail(win::CodeError("create the uninstall key", static_cast<unsigned long>(rc)));
    Key key(raw);
    // The folder is measured at this moment, so the product's files must already be in it for the
    // size to be right.
    for (const EntryValue& v : UninstallValues(folder, DirSizeKB(fs::FromUtf8(folder)))) {
      std::wstring name = win::Wide(v.name);
      if (v.number) {
        DWORD n = v.value;
        RegSetValueExW(key.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n);
      } else {
        std::wstring text = win::Wide(v.text);
        // The size is in bytes and includes the terminator: "abc" is stored as (3 + 1) * 2 = 8
        // bytes.
        RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
      }
    }
    return {};
  }

  void DeleteUninstallEntry() override {
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, win::Wide(kUninstallKey).c_str(), KEY_WOW64_64KEY, 0);
  }

  Result<void> SelfCopy(const std::string& folder) override {
    const std::string self = SelfPath();
    const std::string target = JoinDir(folder, kUninstaller);
    // When already running from the target there is nothing to copy, and a running executable
    // could not be replaced anyway.
    if (SamePath(self, target)) return {};
    return replaceFile(fs::FromUtf8(target), [&](const zip::Sink& sink) -> Result<void> {
      std::ifstream in(fs::FromUtf8(self), std::ios::binary);
      if (!in) return Fail("open " + self + ": cannot read");
      std::vector<char> buf(256 * 1024);
      // The last read comes up short and sets the fail bit, yet gcount still tells how much
      // arrived: a 600 KiB file is passed on as 256, 256 and 88 KiB.
      while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        if (auto r = sink(std::string_view(buf.data(), static_cast<size_t>(in.gcount()))); !r) return r;
      }
      // Only the bad bit means a real read error; the fail bit is normal at the end of the file.
      if (in.bad()) return Fail("read " + self + ": input error");
      return {};
    });
  }

  // A running program cannot delete its own executable, so a separate cmd does it after this
  // process has had time to exit. Four pings to the local machine take about three seconds, and
  // "&" runs rmdir whatever ping returned.
  void ScheduleDelete(const std::string& folder) override {
    // This check must stay ahead of the command line: it refuses quotes, "%" and control
    // characters, which would let the folder's text break out of its quotes or be expanded.
    if (!IsProductFolder(folder)) return;
    // From the system folder, so that "ping" is the system's and the folder
    // being removed is nobody's working folder.
    const std::string cmd = SystemProgram("cmd.exe");
    (void)Start(cmd, win::QuoteArg(cmd) + " /C ping -n 4 127.0.0.1 >nul & rmdir /S /Q \"" + folder + "\"", true,
                SystemProgram(""));
  }

  void RemoveUserData() override {
    for (const char* var : {"ProgramData", "APPDATA"}) {
      std::string base = Env(var);
      // With an empty base, JoinDir would give a bare folder name, and remove_all would work in
      // the current folder.
      if (base.empty()) continue;
      std::error_code ec;
      // The error code keeps a locked file from throwing, so the second folder is still tried
      // after the first fails.
      std::filesystem::remove_all(fs::FromUtf8(JoinDir(base, kProduct)), ec);
    }
  }

  void RemoveAutostart() override {
    // HKEY_CURRENT_USER belongs to the account this process runs under; other users' autostart
    // entries are not touched.
    Key k = OpenKey(HKEY_CURRENT_USER, kRunKey, KEY_SET_VALUE);
    if (k) RegDeleteValueW(k.get(), win::Wide(kProduct).c_str());
  }

  void ResetProxy() override {
    Key k = OpenKey(HKEY_CURRENT_USER, kInternetSettings, KEY_QUERY_VALUE | KEY_SET_VALUE);
    // Switches the proxy off only when its address is exactly the app's own, so one set by the
    // user or another program stays. The address itself is left in place; only ProxyEnable becomes
    // 0.
    if (!k || ReadText(k.get(), L"ProxyServer") != kAppProxy) return;
    DWORD off = 0;
    RegSetValueExW(k.get(), L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off);
    // Programs that are running read the change now, not at their next start.
    InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
    InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
  }

  // Reporting a change of file associations makes the shell reload its icons.
  void RefreshIcons() override { SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr); }

  void LaunchAsUser(const std::string& folder) override { ThroughShell(JoinDir(folder, kAppExe)); }

  void LaunchInUserSession(const std::string& program, const std::vector<std::string>& args) override {
    // The qualified name picks the free function; unqualified, the method would call itself
    // without end.
    installer::LaunchInUserSession(program, args);
  }

  // Cancelling is not an error: it returns an empty string, which the caller must check before
  // using the result as a folder.
  Result<std::string> ChooseFolder(const std::string& title, const std::string& start) override {
    ComScope com;
    ComPtr<IFileOpenDialog> dialog;
    if (HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                      reinterpret_cast<void**>(dialog.out()));
        FAILED(hr))
      return Fail(ComError("folder dialog", hr));
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // Added to the dialog's own options, so its defaults stay. FOS_FORCEFILESYSTEM leaves out
    // places without a real path, which the file path lookup below needs.
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    dialog->SetTitle(win::Wide(title).c_str());
    ComPtr<IShellItem> folder;
    // The start folder is only a convenience: when it does not exist, the dialog opens where it
    // would by default.
    if (SUCCEEDED(SHCreateItemFromParsingName(win::Wide(start).c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(folder.out()))))
      dialog->SetFolder(folder.p);
    HRESULT hr = dialog->Show(nullptr);
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::string();
    if (FAILED(hr)) return Fail(ComError("folder dialog", hr));
    ComPtr<IShellItem> chosen;
    if (hr = dialog->GetResult(chosen.out()); FAILED(hr)) return Fail(ComError("folder dialog", hr));
    PWSTR path = nullptr;
    if (hr = chosen->GetDisplayName(SIGDN_FILESYSPATH, &path); FAILED(hr)) return Fail(ComError("folder dialog", hr));
    std::string out = win::Narrow(path);
    CoTaskMemFree(path);
    return out;
  }

  // Through the desktop shell, so the browser runs with the user's rights,
  // not the installer's.
  void OpenURL(const std::string& url) override { ThroughShell(url); }

 private:
  // Empty stays empty, so Shortcut reports an error and RemoveFile does nothing.
  static std::string LinkIn(const std::string& folder) {
    return folder.empty() ? std::string() : JoinDir(folder, kShortcutFile);
  }

  static void ThroughShell(const std::string& what) {
    const std::string explorer = WindowsProgram("explorer.exe");
    (void)Start(explorer, win::QuoteCommandLine(explorer, {what}), false);
  }

  // Held by reference, so the clock must outlive the machine.
  Clock& clock_;
};

}  // namespace

std::unique_ptr<Machine> NewWindowsMachine(Clock& clock) { return std::make_unique<WindowsMachine>(clock); }

}  // namespace orlix::installer
