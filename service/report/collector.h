#pragma once
// The diagnostic archive of "logs.collect": the service's log folder and a
// snapshot of the tunnel status in one zip file in the data folder.

#include <filesystem>
#include <string>

#include "common/clock.h"
#include "common/error.h"
#include "service/components/components.h"

namespace orlix::report {

class Collector final : public server::LogCollector {
 public:
  // Logs are read from `data_dir`/logs; archives are written to `data_dir`.
  Collector(std::filesystem::path data_dir, server::TunnelManager& tunnel, Clock& clock);

  // The full path of the new archive "report-YYYYMMDD-HHMMSS.zip".
  Result<std::string> Collect() override { return collectLogs(); }

 private:
  Result<std::string> collectLogs();

  std::filesystem::path data_dir_;
  server::TunnelManager& tunnel_;
  Clock& clock_;
};

}  // namespace orlix::report
