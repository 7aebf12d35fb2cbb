// The problem report on the user's desktop: the service's own archive, the
// app's logs and a network check, in one zip file.
#include <chrono>

#include "app/app/core.h"
#include "app/netfix/check.h"
#include "common/format.h"
#include "common/fs.h"
#include "common/time.h"
#include "common/zip/archive.h"
#include "common/zip/output.h"
#include "common/zip/writer.h"

namespace orlix::app {
namespace {

// Each entry of the service's archive is copied up to this size.
constexpr uint64_t kMaxServiceEntry = 20 << 20;
constexpr size_t kCopyPiece = 64 << 10;

std::string ReportName(SysTime now) {
  std::tm tm{};
  timedetail::LocalTm(std::chrono::system_clock::to_time_t(now), &tm);
  return Sprintf("ORLIX.net-отчёт-%04d-%02d-%02d-%02d%02d.zip", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                 tm.tm_hour, tm.tm_min);
}

struct ServiceReport {
  std::string path;
};
Result<void> FromJson(const json::Value& v, ServiceReport& r) { return json::ObjectReader(v).Get("path", r.path).Finish(); }
[[maybe_unused]] json::Value ToJson(const ServiceReport& r) { return json::ObjectWriter().Set("path", r.path).Take(); }

// An entry that cannot be made is left out; the archive's sticky error
// surfaces when it is finished.
void AddEntry(zip::Writer& w, std::string_view name, std::string_view data, SysTime now) {
  if (w.Create(name, now)) (void)w.Write(data);
}

void AddServiceEntries(zip::Writer& w, const std::string& path, SysTime now) {
  auto archive = zip::Archive::Open(fs::FromUtf8(path));
  if (!archive) return;
  std::string buf(kCopyPiece, '\0');
  for (size_t i = 0; i < (*archive)->Entries().size(); ++i) {
    auto entry = (*archive)->OpenEntry(i);
    if (!entry) continue;
    if (!w.Create("service/" + (*archive)->Entries()[i].name, now)) continue;
    // A read error keeps what was copied until then.
    for (uint64_t copied = 0; copied < kMaxServiceEntry;) {
      auto n = (*entry)->Read(buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), kMaxServiceEntry - copied)));
      if (!n || *n == 0) break;
      if (!w.Write(std::string_view(buf.data(), *n))) break;
      copied += *n;
    }
  }
}

}  // namespace

Result<std::string> App::Core::CollectLogs() {
  const SysTime now = std::chrono::system_clock::now();
  const std::filesystem::path file = system::desktopDir() / fs::FromUtf8(ReportName(now));
  auto out = zip::FileOutput::Create(file);
  if (!out) return Fail(out.error());
  zip::Writer w(**out);

  json::Value raw;
  if (auto r = svc->Call("logs.collect", json::Value(), &raw); !r) {
    AddEntry(w, "service-unavailable.txt", r.error().Text(), now);
  } else if (ServiceReport report; json::DecodeValue(raw, report) && !report.path.empty()) {
    AddServiceEntries(w, report.path, now);
  }

  const std::filesystem::path logs = system::appLogPath().parent_path();
  for (const char* name : {"app.log", "app.log.old"}) {
    if (auto data = fs::ReadFile(logs / name, kMaxServiceEntry)) AddEntry(w, std::string("app/") + name, *data, now);
  }

  netfix::CheckOptions check;
  check.apiHosts = options.api.settings.apiHosts;
  check.doh = doh;
  check.systemResolver = options.api.systemResolver;
  check.dohClient = options.api.dohClient;
  check.extraRootCaPem = options.api.extraRootCaPem;
  AddEntry(w, "app/netcheck.txt", netfix::netCheck(version, check), now);

  if (auto r = w.Close(); !r) return Fail(r.error());
  out->reset();
  system::shellOpen(fs::ToUtf8(file.parent_path()));
  return fs::ToUtf8(file);
}

}  // namespace orlix::app
