/*
 * Builds a zip report in the data folder from the files in its logs folder and the tunnel's
 * current status, and returns the path as UTF-8. Logs are taken as far as they can be read, so an
 * unreadable one is left out, but failing to create or close the archive fails the whole call.
 */
#include "service/report/collector.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

#include "common/format.h"
#include "common/fs.h"
#include "common/json.h"
#include "common/time.h"
#include "common/zip/output.h"
#include "common/zip/writer.h"

namespace orlix::report {
namespace {

struct LogFile {
  std::string name;
  std::filesystem::path path;
  SysTime modified;
};

// Plain files of `dir` sorted by name; an unreadable or missing folder has none.
std::vector<LogFile> ListLogs(const std::filesystem::path& dir, SysTime fallback) {
  std::vector<LogFile> files;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  // A listing error ends the loop and keeps the files found so far. The checks on single entries
  // use their own error codes, so they cannot end it.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code kind_ec;
    if (it->is_directory(kind_ec)) continue;
    LogFile f{fs::ToUtf8(it->path().filename()), it->path(), fallback};
    std::error_code time_ec;
    auto written = it->last_write_time(time_ec);
    // File times run on a clock of their own and are converted to system time; if the time cannot
    // be read, the fallback stays.
    if (!time_ec) f.modified = std::chrono::time_point_cast<SysTime::duration>(std::chrono::file_clock::to_sys(written));
    files.push_back(std::move(f));
  }
  std::sort(files.begin(), files.end(), [](const LogFile& a, const LogFile& b) { return a.name < b.name; });
  return files;
}

// Copies whatever is readable now; the service keeps appending meanwhile,
// and a short or failed copy still leaves a useful report.
void CopyInto(zip::Writer& w, std::ifstream& in) {
  std::string buf(32 * 1024, '\0');
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read usually fails for lack of data yet still delivers bytes, so the count decides:
    // a file of 40000 bytes comes as 32768 and then 7232.
    auto n = in.gcount();
    if (n <= 0) break;
    if (!w.Write(std::string_view(buf.data(), static_cast<size_t>(n)))) break;
  }
}

}  // namespace

Collector::Collector(std::filesystem::path data_dir, server::TunnelManager& tunnel, Clock& clock)
    : data_dir_(std::move(data_dir)), tunnel_(tunnel), clock_(clock) {}

Result<std::string> Collector::collectLogs() {
  SysTime now = clock_.Now();
  // Placed beside the logs folder, not in it, so a report does not pick up itself or earlier ones.
  auto path = data_dir_ / fs::FromUtf8(Sprintf("report-%s.zip", FormatLocal(now, TimeLayout::kCompact)));
  auto out = zip::FileOutput::Create(path);
  if (!out) return Fail(out.error());
  zip::Writer w(**out);

  for (const LogFile& f : ListLogs(data_dir_ / "logs", now)) {
    std::ifstream in(f.path, std::ios::binary);
    if (!in) continue;
    if (!w.Create(f.name, f.modified)) break;  // the writer's error comes back from Close
    CopyInto(w, in);
  }

  std::string status = json::DumpIndented(ipc::ToJson(tunnel_.Status()), 2);
  if (w.Create("status.json", now)) (void)w.Write(status);
  // A report counts as made only once the archive has been closed without error.
  if (auto r = w.Close(); !r) return Fail(r.error());
  return fs::ToUtf8(path);
}

}  // namespace orlix::report
