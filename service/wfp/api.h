#pragma once
// The fwpuclnt functions the filter set needs, as one interface: the system
// binding (api_windows) and the simulated engine (sim) implement it. Every
// failure is an Error carrying the Windows error code the call returned.

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "service/wfp/types.h"

namespace orlix::wfp {

// An engine handle; 0 is never a valid one.
using EngineHandle = uint64_t;

class Api {
 public:
  virtual ~Api() = default;

  // FwpmEngineOpen0 on the local engine with RPC_C_AUTHN_WINNT and no
  // authentication identity.
  virtual Result<EngineHandle> EngineOpen(const Session& session) = 0;
  // FwpmEngineClose0. A dynamic session's objects go with it.
  virtual Result<void> EngineClose(EngineHandle engine) = 0;
  // FwpmTransactionBegin0 with flags 0 (read-write).
  virtual Result<void> TransactionBegin(EngineHandle engine) = 0;
  virtual Result<void> TransactionCommit(EngineHandle engine) = 0;
  virtual Result<void> TransactionAbort(EngineHandle engine) = 0;
  // The adds pass a null security descriptor.
  virtual Result<void> ProviderAdd(EngineHandle engine, const Provider& provider) = 0;
  virtual Result<void> SubLayerAdd(EngineHandle engine, const Sublayer& sublayer) = 0;
  // Returns the identifier the engine assigned.
  virtual Result<uint64_t> FilterAdd(EngineHandle engine, const Filter& filter) = 0;
  // FwpmFilterDeleteById0. Inside a transaction the filter goes at the commit.
  virtual Result<void> FilterDeleteById(EngineHandle engine, uint64_t id) = 0;
  // FwpmGetAppIdFromFileName0; the system's blob is released (FwpmFreeMemory0)
  // before this returns.
  virtual Result<std::vector<uint8_t>> GetAppIdFromFileName(const std::string& path) = 0;
};

}  // namespace orlix::wfp
