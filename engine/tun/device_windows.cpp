/*
 * Opens a Wintun adapter and moves IP packets through its session's rings. Driver::Open calls
 * State::StartSession, which loads the library and the adapter on first use and starts a session;
 * Open then wraps that session and a duplicate of its read event in a WintunDevice. A read tries
 * the ring before it waits on the event, and a write copies straight into the ring. Driver and
 * devices share State through a shared_ptr, so the adapter outlives the sessions on it. The mutex
 * covers only loading and starting; a device takes no lock for its own calls.
 */
#include <windows.h>

#include <cstring>
#include <mutex>

#include <boost/asio/windows/object_handle.hpp>

#include "common/crypto/hash.h"
#include "common/format.h"
#include "common/fs.h"
#include "common/win/error.h"
#include "common/win/handle.h"
#include "common/win/wide.h"
#include "engine/tun/device.h"

namespace orlix::engine::tun {
namespace {

// The driver library's documented C interface, bound at run time.
using AdapterHandle = void*;
using SessionHandle = void*;
using CreateAdapterFn = AdapterHandle(WINAPI*)(LPCWSTR name, LPCWSTR tunnel_type, const GUID* requested);
using OpenAdapterFn = AdapterHandle(WINAPI*)(LPCWSTR name);
using CloseAdapterFn = void(WINAPI*)(AdapterHandle adapter);
using StartSessionFn = SessionHandle(WINAPI*)(AdapterHandle adapter, DWORD capacity);
using EndSessionFn = void(WINAPI*)(SessionHandle session);
using GetReadWaitEventFn = HANDLE(WINAPI*)(SessionHandle session);
using ReceivePacketFn = BYTE*(WINAPI*)(SessionHandle session, DWORD* size);
using ReleaseReceivePacketFn = void(WINAPI*)(SessionHandle session, const BYTE* packet);
using AllocateSendPacketFn = BYTE*(WINAPI*)(SessionHandle session, DWORD size);
using SendPacketFn = void(WINAPI*)(SessionHandle session, const BYTE* packet);

constexpr DWORD kRingCapacity = 0x400000;  // 4 MiB, a power of two within the driver's limits

// State::load fills this as a whole, so once State::module is set no pointer here is null.
struct Api {
  CreateAdapterFn CreateAdapter = nullptr;
  OpenAdapterFn OpenAdapter = nullptr;
  CloseAdapterFn CloseAdapter = nullptr;
  StartSessionFn StartSession = nullptr;
  EndSessionFn EndSession = nullptr;
  GetReadWaitEventFn GetReadWaitEvent = nullptr;
  ReceivePacketFn ReceivePacket = nullptr;
  ReleaseReceivePacketFn ReleaseReceivePacket = nullptr;
  AllocateSendPacketFn AllocateSendPacket = nullptr;
  SendPacketFn SendPacket = nullptr;
};

// Fn is deduced from the field, and GetProcAddress knows nothing of signatures: a wrong alias
// above would still bind and go wrong only when called.
template <class Fn>
bool bind(HMODULE m, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name)));
  return fn != nullptr;
}

}  // namespace

// The library and the adapter, shared by the driver and every device it
// opened, so that neither goes while a packet session is still running.
struct Driver::State {
  // No device's session is open by now: a WintunDevice ends its session in its destructor body,
  // before its share of the State is released.
  ~State() {
    if (adapter) api.CloseAdapter(adapter);
  }

  // A failed step leaves module or adapter empty, so the next call tries it again. Once an adapter
  // is open it serves later calls too, whatever name they pass.
  Result<SessionHandle> StartSession(const std::string& name) {
    std::lock_guard lock(mu);
    if (!module) {
      auto loaded = load();
      if (!loaded) return Fail(loaded.error());
    }
    if (!adapter) {
      std::wstring wname = win::Wide(name);
      adapter = api.OpenAdapter(wname.c_str());
      if (!adapter) {
        // MD5 gives 16 bytes, the size of a GUID, so the same name asks for the same GUID on every
        // run.
        auto digest = crypto::Md5(std::string_view(name));
        GUID guid;
        static_assert(sizeof(guid) == digest.size());
        std::memcpy(&guid, digest.data(), sizeof(guid));
        adapter = api.CreateAdapter(wname.c_str(), wname.c_str(), &guid);
        if (!adapter) return Fail(win::LastError(Sprintf("wintun: create adapter %q", name)));
      }
    }
    SessionHandle session = api.StartSession(adapter, kRingCapacity);
    if (!session) return Fail(win::LastError(Sprintf("wintun: start session on %q", name)));
    return session;
  }

  // Called with mu held. The functions are bound into a local Api and published together with the
  // module only when all ten are found; a failure leaves State as it was.
  Result<void> load() {
    // Only the copy beside the program: never one found on the search path.
    auto exe = fs::ProgramPath();
    if (!exe) return Fail(Errorf("wintun: %w", exe.error()));
    std::filesystem::path path = exe->parent_path() / L"wintun.dll";
    win::Module m(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!m) return Fail(win::LastError(Sprintf("wintun: load %s", fs::ToUtf8(path))));
    Api a;
    if (!bind(m.get(), "WintunCreateAdapter", a.CreateAdapter) || !bind(m.get(), "WintunOpenAdapter", a.OpenAdapter) ||
        !bind(m.get(), "WintunCloseAdapter", a.CloseAdapter) || !bind(m.get(), "WintunStartSession", a.StartSession) ||
        !bind(m.get(), "WintunEndSession", a.EndSession) ||
        !bind(m.get(), "WintunGetReadWaitEvent", a.GetReadWaitEvent) ||
        !bind(m.get(), "WintunReceivePacket", a.ReceivePacket) ||
        !bind(m.get(), "WintunReleaseReceivePacket", a.ReleaseReceivePacket) ||
        !bind(m.get(), "WintunAllocateSendPacket", a.AllocateSendPacket) ||
        !bind(m.get(), "WintunSendPacket", a.SendPacket))
      return Fail(win::LastError("wintun: wintun.dll lacks a function"));
    api = a;
    module = std::move(m);
    return {};
  }

  std::mutex mu;
  win::Module module;  // unloaded after the destructor closed the adapter
  Api api;
  AdapterHandle adapter = nullptr;
};

namespace {

// Every failure of opening the device is the driver's but one: a packet
// session this process still holds (ERROR_ALREADY_INITIALIZED).
Error Classified(Error e) {
  const char* kind = HasSysCode(e, ERROR_ALREADY_INITIALIZED) ? kSessionHeldKind : kDriverKind;
  return std::move(e).WithKind(kind);
}

class WintunDevice final : public Device {
 public:
  WintunDevice(std::shared_ptr<Driver::State> driver, SessionHandle session, asio::windows::object_handle readable,
               int mtu)
      : driver_(std::move(driver)),
        api_(driver_->api),
        session_(session),
        readable_(std::move(readable)),
        mtu_(static_cast<size_t>(mtu)) {}
  ~WintunDevice() override { Close(); }

  awaitable<size_t> ReadPacket(std::span<uint8_t> buffer) override {
    while (true) {
      if (!session_) throw boost::system::system_error(asio::error::operation_aborted);
      if (size_t n = TryReadPacket(buffer)) co_return n;
      // Must be read before another system call replaces it. ERROR_NO_MORE_ITEMS means an empty
      // ring and leads to the wait; other codes end the read.
      DWORD err = GetLastError();
      if (err != ERROR_NO_MORE_ITEMS)
        throw boost::system::system_error(boost::system::error_code(static_cast<int>(err), boost::system::system_category()));
      // Close closes this handle, which makes a pending wait throw.
      co_await readable_.async_wait(use_awaitable);
    }
  }

  // Leaves the driver's error as the last error when there is no packet.
  size_t TryReadPacket(std::span<uint8_t> buffer) override {
    if (!session_) return 0;
    DWORD size = 0;
    // The packet lies in the driver's ring and keeps its space there until it is released, so it
    // is copied out first.
    BYTE* packet = api_.ReceivePacket(session_, &size);
    if (!packet) return 0;
    size_t n = std::min<size_t>(size, buffer.size());
    std::memcpy(buffer.data(), packet, n);
    api_.ReleaseReceivePacket(session_, packet);
    return n;
  }

  void WritePacket(std::span<const uint8_t> packet) override {
    if (!session_) return;
    BYTE* out = api_.AllocateSendPacket(session_, static_cast<DWORD>(packet.size()));
    if (!out) return;  // ring full or session ending: dropped
    std::memcpy(out, packet.data(), packet.size());
    api_.SendPacket(session_, out);
  }

  // The driver has no offloads: Windows cuts every packet to the MTU.
  size_t MaxPacketSize() const override { return mtu_; }

  void Close() override {
    if (!session_) return;
    boost::system::error_code ec;
    // Closing the handle first wakes a pending ReadPacket with an error. Clearing session_ below
    // turns later calls on the device into no-ops or an abort error.
    readable_.close(ec);
    api_.EndSession(std::exchange(session_, nullptr));
  }

 private:
  // Has to stay declared before api_, which is initialised from driver_->api and refers into the
  // shared State.
  std::shared_ptr<Driver::State> driver_;
  const Api& api_;
  SessionHandle session_;
  asio::windows::object_handle readable_;
  size_t mtu_;
};

}  // namespace

Driver::Driver() : state_(std::make_shared<State>()) {}
Driver::~Driver() = default;

Result<std::unique_ptr<Device>> Driver::Open(const asio::any_io_executor& executor, const std::string& name, int mtu) {
  auto session = state_->StartSession(name);
  if (!session) return Fail(Classified(session.error()));
  const Api& api = state_->api;
  // The wait handle belongs to the session; Asio gets its own duplicate.
  HANDLE dup = nullptr;
  // SYNCHRONIZE is the one right a wait needs. object_handle closes the handle it owns, so it
  // cannot be given the session's own event.
  if (!DuplicateHandle(GetCurrentProcess(), api.GetReadWaitEvent(*session), GetCurrentProcess(), &dup, SYNCHRONIZE, FALSE,
                       0)) {
    // Taken before EndSession, which may change the last error.
    Error e = win::LastError("wintun: read event");
    api.EndSession(*session);
    return Fail(Classified(std::move(e)));
  }
  return std::unique_ptr<Device>(new WintunDevice(state_, *session, asio::windows::object_handle(executor, dup), mtu));
}

}  // namespace orlix::engine::tun
