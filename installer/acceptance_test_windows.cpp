// The packaged installer on a fresh Windows (a new Wine prefix with its own
// registry and service manager): a first install killed while it writes,
// the install that follows, the service answering on the product's pipe, an
// upgrade, the service's own updater fetching this installer from a local
// release server and running it, and the uninstall. Started by the test
// command with ORLIX_SETUP_EXE naming the installer; not part of ctest,
// which runs in the shared prefix.

#include <windows.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "common/crypto/encoding.h"
#include "common/crypto/hash.h"
#include "common/fs.h"
#include "common/json.h"
#include "common/win/handle.h"
#include "common/win/wide.h"
#include "installer/extract.h"
#include "installer/folder.h"
#include "installer/payload.h"
#include "installer/uninstall_entry.h"
#include "service/ipc/client.h"
#include "service/ipc/records.h"
#include "testing/certs/certs.h"
#include "testing/https/server.h"
#include "testing/spine/spine.h"

namespace orlix::installer {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace stdfs = std::filesystem;

constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ORLIX.net";
constexpr wchar_t kProductKey[] = L"SOFTWARE\\ORLIX.net";
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kInternetKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

// Polls `done` every 50 ms until it holds or `limit` has passed.
template <class F>
bool WaitFor(F done, std::chrono::milliseconds limit) {
  for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(50ms)) {
    if (done()) return true;
  }
  return done();
}

long Millis(Clock::duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

std::optional<std::string> RegText(HKEY root, const wchar_t* key, const wchar_t* name) {
  wchar_t buf[4096];
  DWORD bytes = sizeof buf;
  if (RegGetValueW(root, key, name, RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, buf, &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  return win::Narrow(buf);
}

std::optional<DWORD> RegNumber(HKEY root, const wchar_t* key, const wchar_t* name) {
  DWORD v = 0, bytes = sizeof v;
  if (RegGetValueW(root, key, name, RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY, nullptr, &v, &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  return v;
}

void SetText(HKEY root, const wchar_t* key, const wchar_t* name, const std::string& v) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  std::wstring w = win::Wide(v);
  RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                 static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
}

void SetNumber(HKEY root, const wchar_t* key, const wchar_t* name, DWORD v) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr), ERROR_SUCCESS);
  RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  RegCloseKey(k);
}

struct ServiceState {
  bool exists = false;
  DWORD state = 0;
  DWORD pid = 0;
  std::string binary;
};

ServiceState QueryService() {
  ServiceState out;
  SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (m == nullptr) return out;
  SC_HANDLE s = OpenServiceW(m, L"OrlixService", SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
  if (s != nullptr) {
    out.exists = true;
    SERVICE_STATUS_PROCESS st{};
    DWORD n = 0;
    if (QueryServiceStatusEx(s, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&st), sizeof st, &n)) {
      out.state = st.dwCurrentState;
      out.pid = st.dwProcessId;
    }
    std::vector<BYTE> buf(8192);
    if (QueryServiceConfigW(s, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data()), static_cast<DWORD>(buf.size()), &n))
      out.binary = win::Narrow(reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data())->lpBinaryPathName);
    CloseServiceHandle(s);
  }
  CloseServiceHandle(m);
  return out;
}

// Stops and starts the service through the service manager, so that it
// reads its settings again.
void RestartService() {
  SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(m, nullptr);
  SC_HANDLE s = OpenServiceW(m, L"OrlixService", SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS);
  ASSERT_NE(s, nullptr);
  SERVICE_STATUS st{};
  ControlService(s, SERVICE_CONTROL_STOP, &st);
  EXPECT_TRUE(WaitFor([&] { return QueryService().state == SERVICE_STOPPED; }, 15s));
  EXPECT_TRUE(StartServiceW(s, 0, nullptr)) << GetLastError();
  EXPECT_TRUE(WaitFor([&] { return QueryService().state == SERVICE_RUNNING; }, 15s));
  CloseServiceHandle(s);
  CloseServiceHandle(m);
}

std::optional<ipc::Hello> Hello() {
  ipc::Client c(ipc::kPipeName);
  ipc::Hello h;
  if (!c.CallNoParams("hello", h)) return std::nullopt;
  return h;
}

// Ends every process of that program file name; how many there were.
int KillAll(const stdfs::path& exe_name) {
  win::FileHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  int n = 0;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap.get(), &e); ok; ok = Process32NextW(snap.get(), &e)) {
    if (_wcsicmp(e.szExeFile, exe_name.c_str()) != 0) continue;
    win::Handle p(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, e.th32ProcessID));
    if (p && TerminateProcess(p.get(), 9)) {
      WaitForSingleObject(p.get(), 10000);
      ++n;
    }
  }
  return n;
}

// The service's data folder as the service itself has it (under Wine the
// service's ProgramData differs from a program's): the folder of the
// diagnostic archive it writes there.
stdfs::path ServiceDataDir() {
  ipc::Client c(ipc::kPipeName);
  json::Value r;
  if (!c.Call("logs.collect", {}, &r) || !r.contains("path") || !r["path"].is_string()) return {};
  stdfs::path archive = fs::FromUtf8(r["path"].get<std::string>());
  stdfs::remove(archive);
  return archive.parent_path();
}

std::string KnownFolder(int csidl) {
  wchar_t buf[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, 0, buf))) return "";
  return win::Narrow(buf);
}

// The payload carried by an installer file, read as the installer reads its own.
std::string PayloadOf(const stdfs::path& exe) {
  HMODULE m = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (m == nullptr) return "";
  std::string out;
  if (HRSRC r = FindResourceW(m, L"PAYLOAD", MAKEINTRESOURCEW(10)); r != nullptr) {
    if (HGLOBAL g = LoadResource(m, r); g != nullptr)
      out.assign(static_cast<const char*>(LockResource(g)), SizeofResource(m, r));
  }
  FreeLibrary(m);
  return out;
}

// The file system's number for a file: a file written anew (a new file
// renamed over the old) gets another one.
uint64_t FileId(const stdfs::path& p) {
  win::FileHandle h(CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!h || !GetFileInformationByHandle(h.get(), &info)) return 0;
  return (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// Every file under `dir` with its number, paths relative.
std::map<std::string, uint64_t> Ids(const stdfs::path& dir) {
  std::map<std::string, uint64_t> out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out[fs::ToUtf8(stdfs::relative(e.path(), dir).generic_u8string())] = FileId(e.path());
  }
  return out;
}

class AcceptanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setup_ = fs::FromUtf8(Env("ORLIX_SETUP_EXE"));
    ASSERT_TRUE(stdfs::is_regular_file(setup_)) << "ORLIX_SETUP_EXE names no installer: " << fs::ToUtf8(setup_);
    archive_ = PayloadOf(setup_);
    auto p = Payload::Open(archive_);
    ASSERT_TRUE(p.has_value()) << p.error().Text();
    payload_.emplace(std::move(*p));
    dir_ = JoinDir(Env("ProgramW6432").empty() ? Env("ProgramFiles") : Env("ProgramW6432"), "ORLIX.net");
  }

  // Runs an installer to its end; its exit code, and the time it took in `took`.
  int Run(const stdfs::path& exe, const std::vector<std::string>& args, long* took = nullptr) {
    auto start = Clock::now();
    auto r = spine::RunProgram(exe, args);
    if (took != nullptr) *took = Millis(Clock::now() - start);
    EXPECT_EQ(r.err, "") << fs::ToUtf8(exe);
    return r.exit_code;
  }

  // Every payload entry is on disk as the payload has it.
  void ExpectComplete() {
    RealClock clock;
    Extractor x(*payload_, clock);
    for (const auto& e : payload_->Entries()) {
      auto path = EntryPath(fs::FromUtf8(dir_), e.name);
      ASSERT_TRUE(path.has_value());
      EXPECT_TRUE(x.MatchesPayload(e, *path)) << e.name;
    }
    for (const auto& e : stdfs::recursive_directory_iterator(fs::FromUtf8(dir_))) {
      EXPECT_FALSE(fs::ToUtf8(e.path()).ends_with(".new")) << "left behind: " << fs::ToUtf8(e.path());
    }
  }

  void ExpectServing() {
    auto svc = QueryService();
    EXPECT_EQ(svc.state, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(svc.binary, "\"" + JoinDir(dir_, "OrlixService.exe") + "\"");
    std::optional<ipc::Hello> h;
    EXPECT_TRUE(WaitFor([&] { return (h = Hello()).has_value(); }, 10s));
    if (h) {
      EXPECT_EQ(*h, (ipc::Hello{1, "1.0.1"}));
    }
  }

  stdfs::path setup_;
  std::string archive_;
  std::optional<Payload> payload_;
  std::string dir_;
};

TEST_F(AcceptanceTest, InstallsUpgradesUpdatesItselfAndUninstalls) {
  ASSERT_FALSE(QueryService().exists) << "not a fresh machine";
  const stdfs::path dir = fs::FromUtf8(dir_);
  uint64_t payload_bytes = payload_->TotalBytes();
  std::printf("payload: %zu entries, %.1f MB uncompressed, installer %.1f MB\n", payload_->Entries().size(),
              static_cast<double>(payload_bytes) / 1e6, static_cast<double>(stdfs::file_size(setup_)) / 1e6);

  // 1. A first install killed while it writes: a held list file keeps it
  // retrying (so it is surely in the middle), then it is ended.
  {
    const stdfs::path held = dir / "zapret" / "lists" / "list-general.txt";
    stdfs::create_directories(held.parent_path());
    win::FileHandle hold(CreateFileW(held.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(hold);
    auto run = std::async(std::launch::async, [&] { return spine::RunProgram(setup_, {"/quiet"}); });
    ASSERT_TRUE(WaitFor([&] {
      return stdfs::exists(dir / "zapret" / "lists" / "list-exclude.txt") ||
             run.wait_for(0s) == std::future_status::ready;
    }, 60s));
    ASSERT_NE(run.wait_for(0s), std::future_status::ready) << "the installer ended: " << run.get().err;
    std::this_thread::sleep_for(600ms);  // into its retries on the held file
    EXPECT_EQ(KillAll(setup_.filename()), 1);
    EXPECT_NE(run.get().exit_code, 0);
    EXPECT_TRUE(stdfs::exists(dir / "OrlixService.exe"));
    EXPECT_FALSE(stdfs::exists(dir / "zapret" / "lua" / "zapret-lib.lua"));  // after the held file: not written
    EXPECT_FALSE(RegText(HKEY_LOCAL_MACHINE, kUninstallKey, L"InstallLocation").has_value());
  }

  // 2. The install that follows ends complete.
  long took = 0;
  ASSERT_EQ(Run(setup_, {"/quiet"}, &took), 0);
  std::printf("install time: %ld ms (after the killed one)\n", took);
  ExpectComplete();
  ExpectServing();
  const stdfs::path data = ServiceDataDir();
  ASSERT_TRUE(stdfs::is_directory(data / "logs")) << fs::ToUtf8(data);
  for (const EntryValue& v : UninstallValues(dir_, RegNumber(HKEY_LOCAL_MACHINE, kUninstallKey, L"EstimatedSize").value_or(0))) {
    std::wstring name = win::Wide(v.name);
    if (v.number) {
      EXPECT_EQ(RegNumber(HKEY_LOCAL_MACHINE, kUninstallKey, name.c_str()), v.value) << v.name;
    } else {
      EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, kUninstallKey, name.c_str()), v.text) << v.name;
    }
  }
  EXPECT_NEAR(static_cast<double>(*RegNumber(HKEY_LOCAL_MACHINE, kUninstallKey, L"EstimatedSize")),
              static_cast<double>(DirSizeKB(dir)), 1.0);
  const stdfs::path start_menu = fs::FromUtf8(KnownFolder(CSIDL_COMMON_PROGRAMS)) / "ORLIX.net.lnk";
  const stdfs::path desktop = fs::FromUtf8(KnownFolder(CSIDL_COMMON_DESKTOPDIRECTORY)) / "ORLIX.net.lnk";
  EXPECT_TRUE(stdfs::exists(start_menu)) << fs::ToUtf8(start_menu);
  EXPECT_FALSE(stdfs::exists(desktop));
  EXPECT_EQ(fs::ReadFile(dir / "uninstall.exe", 1 << 30).value_or(""), fs::ReadFile(setup_, 1 << 30).value_or("-"));

  // 3. The same installer again: the folder stays, every file is written
  // anew except the identical driver.
  const auto before = Ids(dir);
  ASSERT_EQ(Run(setup_, {"/quiet"}, &took), 0);
  std::printf("upgrade time: %ld ms\n", took);
  const auto after = Ids(dir);
  for (const auto& [rel, id] : before) {
    ASSERT_TRUE(after.contains(rel)) << rel;
    ASSERT_NE(id, 0u) << rel;
    if (rel == "zapret/bin/WinDivert64.sys") {
      EXPECT_EQ(after.at(rel), id) << rel << " was written again";
    } else {
      EXPECT_NE(after.at(rel), id) << rel << " was not written again";
    }
  }
  ExpectComplete();
  ExpectServing();

  // 4. The service's updater: a local release server publishes this
  // installer as 1.0.2; the service checks, downloads, verifies and runs it,
  // and comes back.
  {
    orlix::testing::TestCa ca("ORLIX Acceptance CA");
    orlix::testing::KeyPair leaf = ca.Issue({"127.0.0.1"});
    {
      DWORD der_len = 0;
      ASSERT_TRUE(CryptStringToBinaryA(ca.CertPem().c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &der_len, nullptr, nullptr));
      std::vector<BYTE> der(der_len);
      ASSERT_TRUE(CryptStringToBinaryA(ca.CertPem().c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &der_len, nullptr, nullptr));
      HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
      ASSERT_NE(root, nullptr);
      EXPECT_TRUE(CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), der_len,
                                                   CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
      CertCloseStore(root, 0);
    }
    orlix::testing::TestHttpServer server(leaf.cert_pem, leaf.key_pem);
    const std::string base = "https://127.0.0.1:" + std::to_string(server.Port());
    const std::string installer = fs::ReadFile(setup_, 1 << 30).value_or("");
    const std::string download = "/orlix-net/orlix-windows/releases/download/v1.0.2/ORLIX.net-Setup-1.0.2.exe";
    json::Value asset = {{"name", "ORLIX.net-Setup-1.0.2.exe"},
                         {"uploader", {{"login", "orlix-net"}}},
                         {"browser_download_url", base + download},
                         {"size", installer.size()},
                         {"digest", "sha256:" + crypto::HexEncode(crypto::Sha256(installer))}};
    json::Value rel = {{"tag_name", "v1.0.2"}, {"body", "Проверка обновления"}, {"author", {{"login", "orlix-net"}}},
                       {"draft", false}, {"prerelease", false}, {"assets", json::Value::array({asset})}};
    server.Route("/repos/orlix-net/orlix-windows/releases",
                 orlix::testing::Reply{.body = json::Dump(json::Value::array({rel}))});
    server.Route(download, orlix::testing::Reply{.body = installer});
    SetText(HKEY_LOCAL_MACHINE, kProductKey, L"ReleaseServer", base);
    RestartService();

    ipc::Client c(ipc::kPipeName);
    ipc::UpdateState st;
    ASSERT_TRUE(WaitFor([&] { return c.CallNoParams("update.check", st).has_value(); }, 10s));
    ASSERT_TRUE(st.available) << st.error;
    EXPECT_EQ(st.latest, "1.0.2");
    const DWORD old_pid = QueryService().pid;
    auto handover_start = Clock::now();
    ASSERT_TRUE(c.CallNoParams("update.install", st).has_value());
    EXPECT_TRUE(WaitFor([&] { return server.Hits(download) > 0; }, 30s)) << "the installer was never downloaded";
    // The installer stops this service and installs it again.
    ASSERT_TRUE(WaitFor([&] { auto s = QueryService(); return s.pid != old_pid && s.state == SERVICE_RUNNING; }, 90s))
        << "the service did not come back";
    std::optional<ipc::Hello> h;
    EXPECT_TRUE(WaitFor([&] { return (h = Hello()).has_value(); }, 10s));
    std::printf("update hand-over: %ld ms from update.install to a new service\n", Millis(Clock::now() - handover_start));
    EXPECT_EQ(fs::ReadFile(data / "update" / "ORLIX.net-Setup-1.0.2.exe", 1 << 30).value_or(""), installer);
    // The installer may still be finishing its shortcuts and entry.
    EXPECT_TRUE(WaitFor([&] { return RegText(HKEY_LOCAL_MACHINE, kUninstallKey, L"DisplayVersion").has_value(); }, 20s));
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kProductKey, L"ReleaseServer");
  }
  ExpectComplete();
  ExpectServing();

  // 5. The quiet uninstall of the programs list.
  SetText(HKEY_CURRENT_USER, kRunKey, L"ORLIX.net", "\"" + JoinDir(dir_, "ORLIX.net.exe") + "\" --tray");
  SetText(HKEY_CURRENT_USER, kInternetKey, L"ProxyServer", "127.0.0.1:10809");
  SetNumber(HKEY_CURRENT_USER, kInternetKey, L"ProxyEnable", 1);
  const stdfs::path uninstaller = dir / "uninstall.exe";
  ASSERT_EQ(Run(uninstaller, {"/uninstall", "/quiet"}, &took), 0);
  std::printf("uninstall time: %ld ms\n", took);
  EXPECT_FALSE(QueryService().exists);
  EXPECT_FALSE(Hello().has_value());
  EXPECT_FALSE(RegText(HKEY_LOCAL_MACHINE, kUninstallKey, L"DisplayName").has_value());
  EXPECT_FALSE(stdfs::exists(start_menu));
  EXPECT_FALSE(RegText(HKEY_CURRENT_USER, kRunKey, L"ORLIX.net").has_value());
  EXPECT_EQ(RegNumber(HKEY_CURRENT_USER, kInternetKey, L"ProxyEnable"), 0u);
  auto removing = Clock::now();
  EXPECT_TRUE(WaitFor([&] { return !stdfs::exists(dir); }, 20s)) << "the folder stayed";
  std::printf("folder removed %ld ms after the uninstaller ended\n", Millis(Clock::now() - removing));
  EXPECT_TRUE(stdfs::exists(data / "logs" / "service.log")) << "a quiet uninstall keeps the data";
}

// The uninstall entry names a folder that is not the product's: the user's
// files there stay, whatever the entry says.
TEST_F(AcceptanceTest, AnUninstallNeverRemovesAFolderThatIsNotTheProducts) {
  const stdfs::path decoy = fs::FromUtf8(Env("PUBLIC")) / "Documents" / "ORLIX.net";
  stdfs::create_directories(decoy);
  std::FILE* f = _wfopen((decoy / "notes.txt").c_str(), L"wb");
  ASSERT_NE(f, nullptr);
  std::fputs("mine", f);
  std::fclose(f);
  SetText(HKEY_LOCAL_MACHINE, kUninstallKey, L"InstallLocation", fs::ToUtf8(decoy));
  SetText(HKEY_LOCAL_MACHINE, kUninstallKey, L"DisplayVersion", "1.0.1");
  ASSERT_EQ(Run(setup_, {"/uninstall", "/quiet"}), 0);
  EXPECT_FALSE(RegText(HKEY_LOCAL_MACHINE, kUninstallKey, L"InstallLocation").has_value());
  // The removal would run about three seconds after the uninstaller ends.
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(fs::ReadFile(decoy / "notes.txt", 100).value_or(""), "mine");
  stdfs::remove_all(decoy);
}

}  // namespace
}  // namespace orlix::installer
