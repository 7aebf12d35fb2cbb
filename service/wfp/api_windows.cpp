/*
 * Carries out the Api operations by calling fwpuclnt.dll, which is loaded at run time on first
 * use. A method gets the function table from bind, translates its argument into a zeroed FWPM
 * structure, makes the call and turns a nonzero return code into an Error. Strings, keys and
 * values that the structure points at live in a local Arena, which has to outlast the call. Engine
 * handles travel as integers: EngineOpen produces one, and the other engine operations convert it
 * back through H.
 */
#include "service/wfp/api_windows.h"

// clang-format off
#include <windows.h>
#include <rpc.h>
#include <fwpmu.h>
// clang-format on

#include <bit>
#include <cstddef>
#include <cstring>
#include <deque>

#include "common/format.h"
#include "common/win/error.h"
#include "common/win/handle.h"
#include "common/win/wide.h"
#include "service/wfp/helpers.h"

namespace orlix::wfp {

// The x64 layouts the translation below fills in; a header that disagrees
// would hand the engine garbage, so the build stops instead.
static_assert(sizeof(void*) == 8);
// Equal size and the same position of the last field are what ToGuid relies on when it
// reinterprets the bytes.
static_assert(sizeof(GUID) == sizeof(Guid) && offsetof(GUID, Data4) == offsetof(Guid, data4));
static_assert(sizeof(FWPM_DISPLAY_DATA0) == 16);
static_assert(sizeof(FWP_BYTE_BLOB) == 16 && offsetof(FWP_BYTE_BLOB, data) == 8);
static_assert(sizeof(FWP_VALUE0) == 16 && offsetof(FWP_VALUE0, uint8) == 8);
static_assert(sizeof(FWP_CONDITION_VALUE0) == 16 && offsetof(FWP_CONDITION_VALUE0, uint64) == 8);
// 16 address bytes and then one prefix byte, with no padding.
static_assert(sizeof(FWP_V6_ADDR_AND_MASK) == 17 && offsetof(FWP_V6_ADDR_AND_MASK, prefixLength) == 16);
static_assert(sizeof(FWP_BYTE_ARRAY16) == 16);
static_assert(sizeof(FWPM_FILTER_CONDITION0) == 40 && offsetof(FWPM_FILTER_CONDITION0, matchType) == 16 &&
              offsetof(FWPM_FILTER_CONDITION0, conditionValue) == 24);
static_assert(sizeof(FWPM_ACTION0) == 20);
static_assert(sizeof(FWPM_FILTER0) == 200);
static_assert(offsetof(FWPM_FILTER0, displayData) == 16 && offsetof(FWPM_FILTER0, flags) == 32 &&
              offsetof(FWPM_FILTER0, providerKey) == 40 && offsetof(FWPM_FILTER0, providerData) == 48 &&
              offsetof(FWPM_FILTER0, layerKey) == 64 && offsetof(FWPM_FILTER0, subLayerKey) == 80 &&
              offsetof(FWPM_FILTER0, weight) == 96 && offsetof(FWPM_FILTER0, numFilterConditions) == 112 &&
              offsetof(FWPM_FILTER0, filterCondition) == 120 && offsetof(FWPM_FILTER0, action) == 128 &&
              offsetof(FWPM_FILTER0, rawContext) == 152 && offsetof(FWPM_FILTER0, reserved) == 168 &&
              offsetof(FWPM_FILTER0, filterId) == 176 && offsetof(FWPM_FILTER0, effectiveWeight) == 184);
static_assert(sizeof(FWPM_SESSION0) == 72 && offsetof(FWPM_SESSION0, flags) == 32 &&
              offsetof(FWPM_SESSION0, txnWaitTimeoutInMSec) == 36 && offsetof(FWPM_SESSION0, sid) == 48 &&
              offsetof(FWPM_SESSION0, kernelMode) == 64);
static_assert(sizeof(FWPM_PROVIDER0) == 64 && offsetof(FWPM_PROVIDER0, flags) == 32 &&
              offsetof(FWPM_PROVIDER0, providerData) == 40 && offsetof(FWPM_PROVIDER0, serviceName) == 56);
static_assert(sizeof(FWPM_SUBLAYER0) == 72 && offsetof(FWPM_SUBLAYER0, flags) == 32 &&
              offsetof(FWPM_SUBLAYER0, providerKey) == 40 && offsetof(FWPM_SUBLAYER0, providerData) == 48 &&
              offsetof(FWPM_SUBLAYER0, weight) == 64);
// Our value and action tags are the SDK's numbers.
static_assert(static_cast<uint32_t>(ValueType::kUint8) == FWP_UINT8 &&
              static_cast<uint32_t>(ValueType::kUint64) == FWP_UINT64 &&
              static_cast<uint32_t>(ValueType::kByteArray16) == FWP_BYTE_ARRAY16_TYPE &&
              static_cast<uint32_t>(ValueType::kByteBlob) == FWP_BYTE_BLOB_TYPE &&
              static_cast<uint32_t>(ValueType::kSecurityDescriptor) == FWP_SECURITY_DESCRIPTOR_TYPE &&
              static_cast<uint32_t>(ValueType::kV6AddrMask) == FWP_V6_ADDR_MASK);
static_assert(static_cast<uint32_t>(MatchType::kFlagsAllSet) == FWP_MATCH_FLAGS_ALL_SET);
static_assert(static_cast<uint32_t>(Action::kBlock) == FWP_ACTION_BLOCK &&
              static_cast<uint32_t>(Action::kPermit) == FWP_ACTION_PERMIT);

// The function pointers take their types from the SDK declarations, so signatures and calling
// convention match the headers. They point into dll and are usable only while it stays loaded,
// which is why both live in one object.
struct WindowsApi::Functions {
  win::Module dll;
  decltype(&FwpmEngineOpen0) engineOpen = nullptr;
  decltype(&FwpmEngineClose0) engineClose = nullptr;
  decltype(&FwpmTransactionBegin0) transactionBegin = nullptr;
  decltype(&FwpmTransactionCommit0) transactionCommit = nullptr;
  decltype(&FwpmTransactionAbort0) transactionAbort = nullptr;
  decltype(&FwpmProviderAdd0) providerAdd = nullptr;
  decltype(&FwpmSubLayerAdd0) subLayerAdd = nullptr;
  decltype(&FwpmFilterAdd0) filterAdd = nullptr;
  decltype(&FwpmFilterDeleteById0) filterDeleteById = nullptr;
  decltype(&FwpmGetAppIdFromFileName0) getAppIdFromFileName = nullptr;
  decltype(&FwpmFreeMemory0) freeMemory = nullptr;
};

namespace {

constexpr unsigned long kRpcAuthnWinNt = 10;  // RPC_C_AUTHN_WINNT

// Looks up one export and stores it in out. On failure out is left as it was, and the error names
// the missing function, which tells an old system library apart from a failed load.
template <class F>
Result<void> Bind(HMODULE dll, const char* name, F& out) {
  FARPROC p = GetProcAddress(dll, name);
  if (p == nullptr) {
    // Read straight after the failed lookup, before formatting the message can overwrite the
    // thread's last error.
    DWORD code = GetLastError();
    return Fail(Error(Sprintf("fwpuclnt.dll: %s: %s", name, win::SystemMessage(code)), static_cast<long>(code)));
  }
  // The detour through void* keeps compilers from warning about a cast between unrelated function
  // types.
  out = reinterpret_cast<F>(reinterpret_cast<void*>(p));
  return {};
}

// The FWPM functions return their error code directly, with 0 for success, so GetLastError plays
// no part here.
Result<void> Check(DWORD rc) {
  if (rc != 0) return Fail(SysError(rc));
  return {};
}

GUID ToGuid(const Guid& g) { return std::bit_cast<GUID>(g); }

// Owns everything an FWPM structure points at for the length of one call.
class Arena {
 public:
  // The pointer leads into the stored wstring's own buffer. A short string may keep its characters
  // inside the object itself, so even moving the object would break the pointer; the deque
  // prevents that.
  wchar_t* Str(const std::string& utf8) { return strings_.emplace_back(win::Wide(utf8)).data(); }
  GUID* Key(const Guid& g) { return &guids_.emplace_back(ToGuid(g)); }
  FWPM_DISPLAY_DATA0 Display(const DisplayData& d) { return {Str(d.name), Str(d.description)}; }
  // Copies the bytes first and points the blob at the copy, so the result does not depend on the
  // caller's vector. Both copy and blob stay until the arena is destroyed.
  FWP_BYTE_BLOB* Blob(const std::vector<uint8_t>& bytes) {
    auto& data = bytes_.emplace_back(bytes);
    return &blobs_.emplace_back(FWP_BYTE_BLOB{static_cast<UINT32>(data.size()), data.data()});
  }

  // Integers up to 32 bits are stored in the value itself; the other kinds go into the arena and
  // the value holds a pointer, so it must not be used after the arena is gone. A number too wide
  // for its tag loses its high bits: 0x101 as kUint8 becomes 1.
  FWP_CONDITION_VALUE0 ConditionValue(const Value& v) {
    FWP_CONDITION_VALUE0 out{};
    out.type = static_cast<FWP_DATA_TYPE>(v.type);
    switch (v.type) {
      case ValueType::kUint8: out.uint8 = static_cast<UINT8>(v.number); break;
      case ValueType::kUint16: out.uint16 = static_cast<UINT16>(v.number); break;
      case ValueType::kUint32: out.uint32 = static_cast<UINT32>(v.number); break;
      // The SDK union holds a pointer to a 64-bit number, not the number, so it needs storage of
      // its own.
      case ValueType::kUint64: out.uint64 = &u64s_.emplace_back(v.number); break;
      case ValueType::kByteArray16: {
        FWP_BYTE_ARRAY16& a = arrays_.emplace_back();
        std::memcpy(a.byteArray16, v.v6.data(), 16);
        out.byteArray16 = &a;
        break;
      }
      case ValueType::kV6AddrMask: {
        FWP_V6_ADDR_AND_MASK& m = masks_.emplace_back();
        std::memcpy(m.addr, v.v6.data(), 16);
        m.prefixLength = v.prefix_length;
        out.v6AddrMask = &m;
        break;
      }
      case ValueType::kByteBlob: out.byteBlob = Blob(v.blob); break;
      // A security descriptor is handed over as a byte blob too; only the type tag and the union
      // member differ.
      case ValueType::kSecurityDescriptor: out.sd = Blob(v.blob); break;
    }
    return out;
  }

 private:
  // Deques: growing them never moves what was handed out.
  std::deque<std::wstring> strings_;
  std::deque<GUID> guids_;
  std::deque<std::vector<uint8_t>> bytes_;
  std::deque<FWP_BYTE_BLOB> blobs_;
  std::deque<UINT64> u64s_;
  std::deque<FWP_BYTE_ARRAY16> arrays_;
  std::deque<FWP_V6_ADDR_AND_MASK> masks_;
};

// Reverses the cast made in EngineOpen. Pointers are 8 bytes here, so no bits are lost on the way
// through uint64_t.
HANDLE H(EngineHandle e) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(e)); }

}  // namespace

WindowsApi::WindowsApi() = default;
// Defined here and not in the header because destroying fns_ needs the complete Functions type,
// which only this file has.
WindowsApi::~WindowsApi() = default;

// Loads and binds once, under the lock, so concurrent first calls cannot load twice. fns_ is never
// replaced once set, so the returned pointer stays valid for the life of this object. A failure is
// not remembered: the half-filled table is dropped and the next call tries again.
Result<const WindowsApi::Functions*> WindowsApi::bind() {
  std::lock_guard lock(mu_);
  if (fns_) return fns_.get();
  auto f = std::make_unique<Functions>();
  // Restricts the search to System32, so a library of the same name beside the program or in the
  // current folder is not picked up.
  f->dll.reset(LoadLibraryExW(L"fwpuclnt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!f->dll) {
    DWORD code = GetLastError();
    return Fail(Error("fwpuclnt.dll: " + win::SystemMessage(code), static_cast<long>(code)));
  }
  HMODULE m = f->dll.get();
  // All the lookups run while the list is being built; the loop then returns the first failure in
  // list order.
  for (auto r : {Bind(m, "FwpmEngineOpen0", f->engineOpen), Bind(m, "FwpmEngineClose0", f->engineClose),
                 Bind(m, "FwpmTransactionBegin0", f->transactionBegin),
                 Bind(m, "FwpmTransactionCommit0", f->transactionCommit),
                 Bind(m, "FwpmTransactionAbort0", f->transactionAbort), Bind(m, "FwpmProviderAdd0", f->providerAdd),
                 Bind(m, "FwpmSubLayerAdd0", f->subLayerAdd), Bind(m, "FwpmFilterAdd0", f->filterAdd),
                 Bind(m, "FwpmFilterDeleteById0", f->filterDeleteById),
                 Bind(m, "FwpmGetAppIdFromFileName0", f->getAppIdFromFileName),
                 Bind(m, "FwpmFreeMemory0", f->freeMemory)}) {
    if (!r) return Fail(r.error());
  }
  // Stored only after every lookup succeeded, so a table found by a later call is complete.
  fns_ = std::move(f);
  return fns_.get();
}

Result<EngineHandle> WindowsApi::EngineOpen(const Session& session) {
  auto f = bind();
  if (!f) return Fail(f.error());
  Arena arena;
  FWPM_SESSION0 s{};
  s.displayData = arena.Display(session.display);
  s.flags = session.flags;
  s.txnWaitTimeoutInMSec = session.txn_wait_timeout_ms;
  HANDLE engine = nullptr;
  if (auto r = Check((*f)->engineOpen(nullptr, kRpcAuthnWinNt, nullptr, &s, &engine)); !r) return Fail(r.error());
  // The handle leaves as a plain integer, which keeps Windows types out of the shared interface.
  return static_cast<EngineHandle>(reinterpret_cast<uintptr_t>(engine));
}

// For a handle opened through this object bind has already succeeded, so here it only takes the
// lock and returns the stored table.
Result<void> WindowsApi::EngineClose(EngineHandle engine) {
  auto f = bind();
  if (!f) return Fail(f.error());
  return Check((*f)->engineClose(H(engine)));
}

Result<void> WindowsApi::TransactionBegin(EngineHandle engine) {
  auto f = bind();
  if (!f) return Fail(f.error());
  return Check((*f)->transactionBegin(H(engine), 0));
}

Result<void> WindowsApi::TransactionCommit(EngineHandle engine) {
  auto f = bind();
  if (!f) return Fail(f.error());
  return Check((*f)->transactionCommit(H(engine)));
}

Result<void> WindowsApi::TransactionAbort(EngineHandle engine) {
  auto f = bind();
  if (!f) return Fail(f.error());
  return Check((*f)->transactionAbort(H(engine)));
}

Result<void> WindowsApi::ProviderAdd(EngineHandle engine, const Provider& provider) {
  auto f = bind();
  if (!f) return Fail(f.error());
  Arena arena;
  FWPM_PROVIDER0 p{};
  p.providerKey = ToGuid(provider.key);
  p.displayData = arena.Display(provider.display);
  p.flags = provider.flags;
  return Check((*f)->providerAdd(H(engine), &p, nullptr));
}

Result<void> WindowsApi::SubLayerAdd(EngineHandle engine, const Sublayer& sublayer) {
  auto f = bind();
  if (!f) return Fail(f.error());
  Arena arena;
  FWPM_SUBLAYER0 s{};
  s.subLayerKey = ToGuid(sublayer.key);
  s.displayData = arena.Display(sublayer.display);
  s.flags = sublayer.flags;
  // The sublayer refers to its provider by pointer, unlike its own key, which is stored in place.
  // The copy in the arena gives that pointer something to point at. The engine must already know
  // the provider, so ProviderAdd comes first.
  s.providerKey = arena.Key(sublayer.provider_key);
  s.weight = sublayer.weight;
  return Check((*f)->subLayerAdd(H(engine), &s, nullptr));
}

Result<uint64_t> WindowsApi::FilterAdd(EngineHandle engine, const Filter& filter) {
  auto f = bind();
  if (!f) return Fail(f.error());
  Arena arena;
  std::vector<FWPM_FILTER_CONDITION0> conditions;
  for (const Condition& c : filter.conditions) {
    // The condition is stored by value, but its value may point into the arena. Growing this
    // vector moves the conditions without disturbing what they point at.
    conditions.push_back({ToGuid(c.field), static_cast<FWP_MATCH_TYPE>(c.match), arena.ConditionValue(c.value)});
  }
  FWPM_FILTER0 fl{};
  fl.displayData = arena.Display(filter.display);
  fl.flags = filter.flags;
  fl.providerKey = arena.Key(filter.provider_key);
  fl.layerKey = ToGuid(filter.layer);
  fl.subLayerKey = ToGuid(filter.sublayer);
  // With an 8-bit weight the engine treats the number as a range and works out the full 64-bit
  // weight itself.
  fl.weight.type = FWP_UINT8;
  fl.weight.uint8 = filter.weight;
  fl.numFilterConditions = static_cast<UINT32>(conditions.size());
  // The vector's address is taken only now, after the last push_back, since growing could have
  // moved it. Without conditions the pointer is null and the count 0, and the filter then applies
  // to all traffic at its layer.
  fl.filterCondition = conditions.empty() ? nullptr : conditions.data();
  fl.action.type = static_cast<FWP_ACTION_TYPE>(filter.action);
  UINT64 id = 0;
  if (auto r = Check((*f)->filterAdd(H(engine), &fl, nullptr, &id)); !r) return Fail(r.error());
  // This identifier is what FilterDeleteById expects, so a caller that wants to remove the filter
  // on its own has to keep it.
  return id;
}

Result<void> WindowsApi::FilterDeleteById(EngineHandle engine, uint64_t id) {
  auto f = bind();
  if (!f) return Fail(f.error());
  return Check((*f)->filterDeleteById(H(engine), id));
}

Result<std::vector<uint8_t>> WindowsApi::GetAppIdFromFileName(const std::string& path) {
  auto f = bind();
  if (!f) return Fail(f.error());
  FWP_BYTE_BLOB* blob = nullptr;
  std::wstring wide = win::Wide(path);
  if (auto r = Check((*f)->getAppIdFromFileName(wide.c_str(), &blob)); !r) return Fail(r.error());
  std::vector<uint8_t> out;
  // Copied before the release below, as the bytes belong to the system's allocation. A missing
  // blob or missing data gives an empty vector and still counts as success.
  if (blob != nullptr && blob->data != nullptr) out.assign(blob->data, blob->data + blob->size);
  // FwpmFreeMemory0 takes the address of a void pointer and clears it, so it gets a separate
  // variable of that type.
  void* mem = blob;
  (*f)->freeMemory(&mem);
  return out;
}

}  // namespace orlix::wfp
