#pragma once
// The system's WFP engine through fwpuclnt.dll. The library and its
// functions are bound by name on first use, so the service starts on a
// system without them and the first call reports what is missing.

#include <memory>
#include <mutex>

#include "service/wfp/api.h"

namespace orlix::wfp {

class WindowsApi final : public Api {
 public:
  WindowsApi();
  ~WindowsApi() override;

  Result<EngineHandle> EngineOpen(const Session& session) override;
  Result<void> EngineClose(EngineHandle engine) override;
  Result<void> TransactionBegin(EngineHandle engine) override;
  Result<void> TransactionCommit(EngineHandle engine) override;
  Result<void> TransactionAbort(EngineHandle engine) override;
  Result<void> ProviderAdd(EngineHandle engine, const Provider& provider) override;
  Result<void> SubLayerAdd(EngineHandle engine, const Sublayer& sublayer) override;
  Result<uint64_t> FilterAdd(EngineHandle engine, const Filter& filter) override;
  Result<void> FilterDeleteById(EngineHandle engine, uint64_t id) override;
  Result<std::vector<uint8_t>> GetAppIdFromFileName(const std::string& path) override;

 private:
  struct Functions;
  Result<const Functions*> bind();

  std::mutex mu_;
  std::unique_ptr<Functions> fns_;  // set once, on the first successful bind
};

}  // namespace orlix::wfp
