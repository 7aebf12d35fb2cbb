#pragma once
// A model of the Windows Filtering Platform engine for tests that cannot
// reach the real one (Linux, and Wine, which opens no session). It keeps what
// the filter set relies on: dynamic sessions whose objects vanish with their
// handle, read-write transactions of adds and deletions (begin, commit,
// abort; one at a time engine-wide), key validation for providers, sublayers
// and filters, type checks of condition values per layer, engine-assigned
// filter ids, and
// failures injected at a chosen call. Thread-safe.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/wfp/api.h"
#include "service/wfp/identity.h"

namespace orlix::wfp {

// Windows codes the model returns.
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kRpcCannotSupport = 1764;  // what Wine's engine open returns
inline constexpr uint32_t kFwpLayerNotFound = 0x80320004;
inline constexpr uint32_t kFwpProviderNotFound = 0x80320005;
inline constexpr uint32_t kFwpSublayerNotFound = 0x80320007;
inline constexpr uint32_t kFwpAlreadyExists = 0x80320009;
inline constexpr uint32_t kFwpNoTxnInProgress = 0x8032000D;
inline constexpr uint32_t kFwpTxnInProgress = 0x8032000E;
inline constexpr uint32_t kFwpTimeout = 0x80320012;
inline constexpr uint32_t kFwpInvalidNetMask = 0x8032001F;
inline constexpr uint32_t kFwpNullDisplayName = 0x80320023;
inline constexpr uint32_t kFwpInvalidActionType = 0x80320024;
inline constexpr uint32_t kFwpMatchTypeMismatch = 0x80320026;
inline constexpr uint32_t kFwpTypeMismatch = 0x80320027;
inline constexpr uint32_t kFwpConditionNotFound = 0x80320002;
inline constexpr uint32_t kFwpFilterNotFound = 0x80320003;

struct LiveFilter {
  uint64_t id = 0;
  EngineHandle session = 0;
  Filter filter;
};

class SimEngine final : public Api {
 public:
  enum class Call {
    kEngineOpen,
    kTransactionBegin,
    kTransactionCommit,
    kProviderAdd,
    kSubLayerAdd,
    kFilterDeleteById,
    kGetAppId
  };

  // The next `call` fails with `code` (once).
  void FailNext(Call call, uint32_t code);
  // The n-th FilterAdd from now on (1 = the next one) fails with `code`.
  void FailFilterAddAt(int n, uint32_t code);

  // Committed objects, in the order they were added.
  std::vector<LiveFilter> Filters() const;
  std::vector<Provider> Providers() const;
  std::vector<Sublayer> Sublayers() const;
  size_t OpenSessions() const;
  // Sessions as they were opened and not yet closed.
  std::vector<Session> Sessions() const;

  Result<EngineHandle> EngineOpen(const Session& session) override;
  Result<void> EngineClose(EngineHandle engine) override;
  Result<void> TransactionBegin(EngineHandle engine) override;
  Result<void> TransactionCommit(EngineHandle engine) override;
  Result<void> TransactionAbort(EngineHandle engine) override;
  Result<void> ProviderAdd(EngineHandle engine, const Provider& provider) override;
  Result<void> SubLayerAdd(EngineHandle engine, const Sublayer& sublayer) override;
  Result<uint64_t> FilterAdd(EngineHandle engine, const Filter& filter) override;
  Result<void> FilterDeleteById(EngineHandle engine, uint64_t id) override;
  // An application identifier like the system's: the UTF-16LE bytes of the
  // lower-cased path with its terminating NUL. An empty path is "not found".
  Result<std::vector<uint8_t>> GetAppIdFromFileName(const std::string& path) override;

 private:
  struct Objects {
    std::vector<std::pair<Provider, EngineHandle>> providers;
    std::vector<std::pair<Sublayer, EngineHandle>> sublayers;
    std::vector<LiveFilter> filters;
  };
  struct SessionState {
    Session info;
    bool in_txn = false;
    Objects staged;                 // adds of the open transaction
    std::vector<uint64_t> deleted;  // and its deletions
  };

  std::optional<Error> injected(Call call);
  SessionState* find(EngineHandle engine);
  bool providerExists(const SessionState& s, const Guid& key) const;
  bool sublayerExists(const SessionState& s, const Guid& key) const;
  std::optional<uint32_t> validate(const SessionState& s, const Filter& f) const;
  Objects& target(SessionState& s) { return s.in_txn ? s.staged : live_; }

  mutable std::mutex mu_;
  std::condition_variable txn_free_;
  std::map<EngineHandle, SessionState> sessions_;
  EngineHandle txn_owner_ = 0;  // the session holding the engine's transaction lock
  Objects live_;
  EngineHandle next_handle_ = 0x1000;
  uint64_t next_filter_id_ = 65536;
  std::map<Call, uint32_t> fail_next_;
  int fail_filter_at_ = 0;
  uint32_t fail_filter_code_ = 0;
};

// The identity a test chooses; an empty optional error means success.
struct SimIdentity final : Identity {
  std::string path = "C:\\Program Files\\ORLIX.net\\OrlixService.exe";
  std::vector<uint8_t> descriptor = std::vector<uint8_t>(20, 0x01);
  std::optional<Error> path_error;
  std::optional<Error> descriptor_error;

  Result<std::string> ExecutablePath() override;
  Result<std::vector<uint8_t>> ServiceSecurityDescriptor() override;
};

// One condition in a compact text form for inspection and golden tables:
// "IP_PROTOCOL=u8:17", "FLAGS&=u32:1", "IP_REMOTE_ADDRESS=a16:ff02::2",
// "IP_LOCAL_ADDRESS=mask:fe80::/10", "ALE_APP_ID=blob:<n>", "ALE_USER_ID=sd:<n>".
std::string Describe(const Condition& c);
// The conditions joined with "; ".
std::string Describe(const std::vector<Condition>& conditions);

}  // namespace orlix::wfp
