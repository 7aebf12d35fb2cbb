/*
 * Simulates the filter engine in memory, so the rule steps can run and be inspected without
 * Windows. Sessions are opened first; objects staged in a session's transaction become live at
 * commit and vanish on abort or close. One mutex guards the shared state, and one session at a
 * time holds the engine's transaction while others wait on a condition variable. Failures can be
 * armed in advance to exercise error paths, and the descriptions at the end turn conditions into
 * comparable text.
 */
#include "service/wfp/sim.h"

#include <algorithm>
#include <chrono>

#include "common/format.h"
#include "common/net/ip.h"
#include "common/strings.h"
#include "service/wfp/helpers.h"

namespace orlix::wfp {
namespace {

enum class LayerFamily { kNone, kV4, kV6 };

// The four ALE layers are the only ones known; validate refuses a filter on another layer.
LayerFamily familyOf(const Guid& layer) {
  if (layer == layer::kAleAuthConnectV4 || layer == layer::kAleAuthRecvAcceptV4) return LayerFamily::kV4;
  if (layer == layer::kAleAuthConnectV6 || layer == layer::kAleAuthRecvAcceptV6) return LayerFamily::kV6;
  return LayerFamily::kNone;
}

bool isInteger(ValueType t) {
  return t == ValueType::kUint8 || t == ValueType::kUint16 || t == ValueType::kUint32 || t == ValueType::kUint64;
}

// The value types a field accepts at a layer of the given family; an empty
// list means the field is not available there.
std::vector<ValueType> acceptedTypes(const Guid& f, LayerFamily family) {
  if (f == field::kAleAppId) return {ValueType::kByteBlob};
  if (f == field::kAleUserId) return {ValueType::kSecurityDescriptor};
  if (f == field::kIpLocalInterface) return {ValueType::kUint64};
  if (f == field::kFlags) return {ValueType::kUint32};
  if (f == field::kIpProtocol) return {ValueType::kUint8};
  if (f == field::kIpLocalPort || f == field::kIpRemotePort) return {ValueType::kUint16};
  if (f == field::kIpRemoteAddress || f == field::kIpLocalAddress) {
    // An IPv4 address is a single 32-bit number, while an IPv6 one is 16 bytes or an address with
    // a prefix length.
    if (family == LayerFamily::kV4) return {ValueType::kUint32};
    return {ValueType::kByteArray16, ValueType::kV6AddrMask};
  }
  return {};
}

uint64_t maxOf(ValueType t) {
  switch (t) {
    case ValueType::kUint8: return 0xFF;
    case ValueType::kUint16: return 0xFFFF;
    case ValueType::kUint32: return 0xFFFFFFFF;
    default: return UINT64_MAX;
  }
}

// Compares keys alone and ignores which session owns the entry, so a live key is taken for all
// sessions.
template <class T>
bool hasKey(const std::vector<std::pair<T, EngineHandle>>& list, const Guid& key) {
  return std::any_of(list.begin(), list.end(), [&](const auto& p) { return p.first.key == key; });
}

}  // namespace

// Arms one failure for the given call. Arming the same call again before it has fired replaces the
// code and does not queue a second failure.
void SimEngine::FailNext(Call call, uint32_t code) {
  std::lock_guard lock(mu_);
  fail_next_[call] = code;
}

// Counts from the next FilterAdd, starting at 1: with n = 3 two calls pass the counter and the
// third fails, after which it is disarmed. Zero or less disarms it at once.
void SimEngine::FailFilterAddAt(int n, uint32_t code) {
  std::lock_guard lock(mu_);
  fail_filter_at_ = n;
  fail_filter_code_ = code;
}

std::vector<LiveFilter> SimEngine::Filters() const {
  std::lock_guard lock(mu_);
  // Returns a copy of the live filters; those still staged in an open transaction do not show.
  return live_.filters;
}

std::vector<Provider> SimEngine::Providers() const {
  std::lock_guard lock(mu_);
  std::vector<Provider> out;
  for (const auto& [p, owner] : live_.providers) out.push_back(p);
  return out;
}

std::vector<Sublayer> SimEngine::Sublayers() const {
  std::lock_guard lock(mu_);
  std::vector<Sublayer> out;
  for (const auto& [s, owner] : live_.sublayers) out.push_back(s);
  return out;
}

size_t SimEngine::OpenSessions() const {
  std::lock_guard lock(mu_);
  return sessions_.size();
}

std::vector<Session> SimEngine::Sessions() const {
  std::lock_guard lock(mu_);
  std::vector<Session> out;
  for (const auto& [h, s] : sessions_) out.push_back(s.info);
  return out;
}

// Takes the armed failure out as it reports it, so the following call runs normally. The caller
// must hold mu_.
std::optional<Error> SimEngine::injected(Call call) {
  auto it = fail_next_.find(call);
  if (it == fail_next_.end()) return std::nullopt;
  Error e = SysError(it->second);
  fail_next_.erase(it);
  return e;
}

// The pointer leads into the session map, so it may be used only while mu_ is held and the session
// exists; after a wait it has to be looked up again.
SimEngine::SessionState* SimEngine::find(EngineHandle engine) {
  auto it = sessions_.find(engine);
  return it == sessions_.end() ? nullptr : &it->second;
}

// A session sees live providers and those it has staged itself, but not what another session has
// staged.
bool SimEngine::providerExists(const SessionState& s, const Guid& key) const {
  return hasKey(live_.providers, key) || hasKey(s.staged.providers, key);
}

bool SimEngine::sublayerExists(const SessionState& s, const Guid& key) const {
  return hasKey(live_.sublayers, key) || hasKey(s.staged.sublayers, key);
}

Result<EngineHandle> SimEngine::EngineOpen(const Session& session) {
  std::lock_guard lock(mu_);
  if (auto e = injected(Call::kEngineOpen)) return Fail(*e);
  // Zero must not be handed out as a handle, because txn_owner_ uses it to mean that no
  // transaction is open.
  EngineHandle h = next_handle_++;
  sessions_[h].info = session;
  return h;
}

// Closing with a transaction open acts as an abort: the staged objects go with the session state,
// and waiting sessions are woken. A dynamic session also takes its live objects along, while those
// of other sessions stay.
Result<void> SimEngine::EngineClose(EngineHandle engine) {
  std::lock_guard lock(mu_);
  SessionState* s = find(engine);
  if (s == nullptr) return Fail(SysError(kErrorInvalidHandle));
  if (s->in_txn) {
    txn_owner_ = 0;
    txn_free_.notify_all();
  }
  if (s->info.flags & kSessionFlagDynamic) {
    auto owned = [engine](const auto& p) { return p.second == engine; };
    std::erase_if(live_.providers, owned);
    std::erase_if(live_.sublayers, owned);
    std::erase_if(live_.filters, [engine](const LiveFilter& f) { return f.session == engine; });
  }
  sessions_.erase(engine);
  return {};
}

Result<void> SimEngine::TransactionBegin(EngineHandle engine) {
  std::unique_lock lock(mu_);
  if (auto e = injected(Call::kTransactionBegin)) return Fail(*e);
  SessionState* s = find(engine);
  if (s == nullptr) return Fail(SysError(kErrorInvalidHandle));
  // Without this check the session would wait for itself, and with an infinite time-out it would
  // never return.
  if (s->in_txn) return Fail(SysError(kFwpTxnInProgress));
  // Transactions are serialised engine-wide; a session waits as long as its
  // time-out allows (INFINITE waits for good).
  auto free = [&] { return txn_owner_ == 0 || sessions_.count(txn_owner_) == 0; };
  // Both waits release mu_ while blocked, which lets the owning session commit, abort or close. A
  // time-out of 0 checks once and fails at once if the transaction is taken.
  uint32_t wait_ms = s->info.txn_wait_timeout_ms;
  if (wait_ms == 0xFFFFFFFF) {
    txn_free_.wait(lock, free);
  } else if (!txn_free_.wait_for(lock, std::chrono::milliseconds(wait_ms), free)) {
    return Fail(SysError(kFwpTimeout));
  }
  s = find(engine);  // the map may have changed while waiting
  if (s == nullptr) return Fail(SysError(kErrorInvalidHandle));
  s->in_txn = true;
  txn_owner_ = engine;
  return {};
}

Result<void> SimEngine::TransactionCommit(EngineHandle engine) {
  std::lock_guard lock(mu_);
  SessionState* s = find(engine);
  if (s == nullptr) return Fail(SysError(kErrorInvalidHandle));
  if (!s->in_txn) return Fail(SysError(kFwpNoTxnInProgress));
  if (auto e = injected(Call::kTransactionCommit)) return Fail(*e);  // the transaction stays open to be aborted
  for (auto& p : s->staged.providers) live_.providers.push_back(std::move(p));
  for (auto& l : s->staged.sublayers) live_.sublayers.push_back(std::move(l));
  for (auto& f : s->staged.filters) live_.filters.push_back(std::move(f));
  // Runs after the staged filters have been merged. The identifiers collected here belong to live
  // filters, as FilterDeleteById removes staged ones directly.
  std::erase_if(live_.filters, [&](const LiveFilter& f) { return std::ranges::count(s->deleted, f.id) > 0; });
  s->staged = {};
  s->deleted.clear();
  s->in_txn = false;
  txn_owner_ = 0;
  txn_free_.notify_all();
  return {};
}

// Drops staged additions and pending deletions, leaving the live state as it was. Filter
// identifiers handed out meanwhile are not given out again, because the counter is not reset.
Result<void> SimEngine::TransactionAbort(EngineHandle engine) {
  std::lock_guard lock(mu_);
  SessionState* s = find(engine);
  if (s == nullptr) return Fail(SysError(kErrorInvalidHandle));
  if (!s->in_txn) return Fail(SysError(kFwpNoTxnInProgress));
  s->staged = {};
  s->deleted.clear();
  s->in_txn = false;
  txn_owner_ = 0;
  txn_free_.notify_all();
  return {};
}

Result<void> SimEngine::ProviderAdd(EngineHandle engine, const Provider& provider) {
  std::lock_guard lock(mu_);
  SessionState* s = find(engine);
  if (s == nullptr) return Fail(SysError(kErrorInvalidHandle));
  // An armed failure comes before the checks on the object, so a test gets the code it asked for
  // even with bad input; the handle is still checked first.
  if (auto e = injected(Call::kProviderAdd)) return Fail(*e);
  if (provider.display.name.empty()) return Fail(SysError(kFwpNullDisplayName));
  if (providerExists(*s, provider.key)) return Fail(SysError(kFwpAlreadyExists));
  target(*s).providers.emplace_back(provider, engine);
  return {};
}

Result<void> SimEngine::SubLayerAdd(EngineHandle engine, const Sublayer& sublayer) {
  std::lock_guard lock(mu_);
  SessionState* s = find(engine);
  if (s == nullptr) return Fail(SysError(kErrorInvalidHandle));
  if (auto e = injected(Call::kSubLayerAdd)) return Fail(*e);
  if (sublayer.display.name.empty()) return Fail(SysError(kFwpNullDisplayName));
  // A zero provider key means no provider. Any other key must already be visible to this session,
  // which is why the provider has to be added before its sublayer.
  if (!sublayer.provider_key.IsZero() && !providerExists(*s, sublayer.provider_key))
    return Fail(SysError(kFwpProviderNotFound));
  if (sublayerExists(*s, sublayer.key)) return Fail(SysError(kFwpAlreadyExists));
  target(*s).sublayers.emplace_back(sublayer, engine);
  return {};
}

// Returns the code of the first rule broken, or nothing when the filter is acceptable. It changes
// no state, so a refused filter leaves no trace. An empty condition list passes, as blockAll
// needs.
std::optional<uint32_t> SimEngine::validate(const SessionState& s, const Filter& f) const {
  if (f.display.name.empty()) return kFwpNullDisplayName;
  LayerFamily family = familyOf(f.layer);
  if (family == LayerFamily::kNone) return kFwpLayerNotFound;
  if (!sublayerExists(s, f.sublayer)) return kFwpSublayerNotFound;
  if (!f.provider_key.IsZero() && !providerExists(s, f.provider_key)) return kFwpProviderNotFound;
  if (f.action != Action::kBlock && f.action != Action::kPermit) return kFwpInvalidActionType;
  for (const Condition& c : f.conditions) {
    auto types = acceptedTypes(c.field, family);
    if (types.empty()) return kFwpConditionNotFound;
    if (std::find(types.begin(), types.end(), c.value.type) == types.end()) return kFwpTypeMismatch;
    if (c.match == MatchType::kFlagsAllSet && !isInteger(c.value.type)) return kFwpMatchTypeMismatch;
    if (c.match != MatchType::kEqual && c.match != MatchType::kFlagsAllSet) return kFwpMatchTypeMismatch;
    // A kUint8 value of 300 is above the limit of 255 and is refused, not cut down to 44.
    if (isInteger(c.value.type) && c.value.number > maxOf(c.value.type)) return kFwpTypeMismatch;
    if (c.value.type == ValueType::kV6AddrMask && c.value.prefix_length > 128) return kFwpInvalidNetMask;
  }
  return std::nullopt;
}

Result<uint64_t> SimEngine::FilterAdd(EngineHandle engine, const Filter& filter) {
  std::lock_guard lock(mu_);
  SessionState* s = find(engine);
  if (s == nullptr) return Fail(SysError(kErrorInvalidHandle));
  // The first test keeps a disarmed counter at zero; otherwise it would run into negative numbers.
  if (fail_filter_at_ > 0 && --fail_filter_at_ == 0) return Fail(SysError(fail_filter_code_));
  if (auto code = validate(*s, filter)) return Fail(SysError(*code));
  uint64_t id = next_filter_id_++;
  target(*s).filters.push_back(LiveFilter{id, engine, filter});
  return id;
}

// A filter staged by this session is removed at once. A live one is only noted while a transaction
// is open, so an abort brings it back, and is erased directly otherwise. Deleting the same
// identifier twice in one transaction reports it as not found the second time.
Result<void> SimEngine::FilterDeleteById(EngineHandle engine, uint64_t id) {
  std::lock_guard lock(mu_);
  SessionState* s = find(engine);
  if (s == nullptr) return Fail(SysError(kErrorInvalidHandle));
  if (auto e = injected(Call::kFilterDeleteById)) return Fail(*e);
  auto has = [id](const LiveFilter& f) { return f.id == id; };
  if (std::ranges::count(s->deleted, id) > 0) return Fail(SysError(kFwpFilterNotFound));
  if (std::ranges::any_of(s->staged.filters, has)) {
    std::erase_if(s->staged.filters, has);
    return {};
  }
  if (!std::ranges::any_of(live_.filters, has)) return Fail(SysError(kFwpFilterNotFound));
  if (s->in_txn)
    s->deleted.push_back(id);
  else
    std::erase_if(live_.filters, has);
  return {};
}

// Lower-cases the path so that spellings differing only in case give the same blob, then writes
// UTF-16 with the low byte first and a two-byte terminator. A path of four ASCII characters gives
// 4 * 2 + 2 = 10 bytes.
Result<std::vector<uint8_t>> SimEngine::GetAppIdFromFileName(const std::string& path) {
  std::lock_guard lock(mu_);
  if (auto e = injected(Call::kGetAppId)) return Fail(*e);
  if (path.empty()) return Fail(SysError(kErrorFileNotFound));
  std::u16string wide = ToUtf16(ToLower(path));
  std::vector<uint8_t> blob;
  for (char16_t c : wide) {
    blob.push_back(static_cast<uint8_t>(c));
    blob.push_back(static_cast<uint8_t>(c >> 8));
  }
  blob.push_back(0);
  blob.push_back(0);
  return blob;
}

Result<std::string> SimIdentity::ExecutablePath() {
  // Unlike the engine's armed failures, this error is not used up: it is returned on each call for
  // as long as it is set.
  if (path_error) return Fail(*path_error);
  return path;
}

Result<std::vector<uint8_t>> SimIdentity::ServiceSecurityDescriptor() {
  if (descriptor_error) return Fail(*descriptor_error);
  return descriptor;
}

// Gives the field name, the operator, and the value with its type, so that 53 as a port reads
// u16:53 and differs from u8:53. Blobs and descriptors show just their length, so two of equal
// size look alike.
std::string Describe(const Condition& c) {
  std::string out = KeyName(c.field) + (c.match == MatchType::kFlagsAllSet ? "&=" : "=");
  const Value& v = c.value;
  switch (v.type) {
    case ValueType::kUint8: return out + Sprintf("u8:%d", v.number);
    case ValueType::kUint16: return out + Sprintf("u16:%d", v.number);
    case ValueType::kUint32: return out + Sprintf("u32:0x%08X", v.number);
    case ValueType::kUint64: return out + Sprintf("u64:%d", v.number);
    case ValueType::kByteArray16: return out + "a16:" + net::IpAddr::V6(v.v6).String();
    case ValueType::kV6AddrMask: return out + Sprintf("mask:%s/%d", net::IpAddr::V6(v.v6).String(), v.prefix_length);
    case ValueType::kByteBlob: return out + Sprintf("blob:%d", v.blob.size());
    case ValueType::kSecurityDescriptor: return out + Sprintf("sd:%d", v.blob.size());
  }
  return out + "?";
}

// Keeps the order of the list, so the same conditions in another order give a different text; an
// empty list gives an empty string.
std::string Describe(const std::vector<Condition>& conditions) {
  std::string out;
  for (const auto& c : conditions) {
    if (!out.empty()) out += "; ";
    out += Describe(c);
  }
  return out;
}

}  // namespace orlix::wfp
