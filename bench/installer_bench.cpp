// Installing a payload of the shipped size and shape (49 entries, about
// 78 MB: two programs, the Wintun library, the geo databases, the zapret
// program with its driver, templates, lists and scripts): the check of the
// whole payload, a first install into an empty folder, and an upgrade over
// it, which rewrites every file but the identical driver.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "common/clock.h"
#include "common/zip/output.h"
#include "common/zip/writer.h"
#include "installer/extract.h"

namespace {

using namespace orlix;
using Steady = std::chrono::steady_clock;

// Bytes that compress about as program code does (to roughly 30 %).
std::string ProgramLike(size_t n, uint32_t seed) {
  // The fixed seed makes the bytes the same on every run. About one byte in four is random; the
  // others follow (i * 31) % 61, which starts 0, 31, 1, 32 and repeats every 61 positions, giving
  // the compressor something to find.
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(rng() % 4 == 0 ? rng() : (i * 31) % 61);
  return s;
}

struct File {
  std::string name;
  std::string data;
};

// The entries add up to 11 listed here, 27 templates, 5 lists and 6 scripts, 49 in all.
std::vector<File> ShippedShape() {
  std::vector<File> f = {
      {"ORLIX.net.exe", ProgramLike(24'000'000, 1)},
      {"OrlixService.exe", ProgramLike(38'000'000, 2)},
      {"wintun.dll", ProgramLike(430'000, 3)},
      {"geoip.dat", ProgramLike(5'400'000, 4)},
      {"geosite.dat", ProgramLike(9'000, 5)},
      {"licenses/wintun.txt", std::string(5000, 'w')},
      {"licenses/third-party.txt", std::string(1400, 't')},
      {"zapret/bin/winws2.exe", ProgramLike(700'000, 6)},
      {"zapret/bin/cygwin1.dll", ProgramLike(3'400'000, 7)},
      {"zapret/bin/WinDivert.dll", ProgramLike(80'000, 8)},
      {"zapret/bin/WinDivert64.sys", ProgramLike(90'000, 9)},
  };
  // Seeds 20 to 46 give each template its own contents, while the lists below share seed 60 and so
  // hold identical bytes.
  for (int i = 0; i < 27; ++i) f.push_back({"zapret/bin/template" + std::to_string(i) + ".bin", ProgramLike(700, 20 + i)});
  for (const char* l : {"ipset-all", "ipset-exclude", "list-exclude", "list-general", "list-google"})
    f.push_back({std::string("zapret/lists/") + l + ".txt", ProgramLike(120'000, 60)});
  // A single repeated letter compresses to almost nothing, unlike the ProgramLike entries.
  for (const char* l : {"blobs", "quic-upgrade", "wssize-compensate", "wssize-retry", "zapret-antidpi", "zapret-lib"})
    f.push_back({std::string("zapret/lua/") + l + ".lua", std::string(20'000, 'l')});
  return f;
}

double Ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
  auto files = ShippedShape();
  zip::StringOutput out;
  zip::Writer w(out);
  uint64_t total = 0;
  for (const auto& f : files) {
    (void)w.Create(f.name, std::chrono::system_clock::now());
    (void)w.Write(f.data);
    // Uncompressed bytes, kept because `files` is emptied before the install rate is worked out.
    total += f.data.size();
  }
  (void)w.Close();
  bench::Report("installer payload entries", static_cast<double>(files.size()), "");
  // The archive now holds the data, so the source strings are released before anything is timed;
  // the entry count had to be read first.
  files.clear();
  bench::Report("installer payload", static_cast<double>(total) / 1e6, "MB");
  bench::Report("installer payload compressed", static_cast<double>(out.Data().size()) / 1e6, "MB");

  RealClock clock;
  installer::Extractor x(installer::Payload::Open(out.Data()), clock);
  auto t0 = Steady::now();
  if (!x.payload().Verify()) return 1;
  bench::Report("installer payload check", Ms(Steady::now() - t0), "ms");

  // The random suffix gives each run a folder of its own, so the first Extract starts with nothing
  // to replace.
  auto dir = std::filesystem::temp_directory_path() / ("orlix-installer-bench-" + std::to_string(std::random_device{}()));
  t0 = Steady::now();
  if (auto r = x.Extract(dir); !r) {
    std::fprintf(stderr, "installer_bench: %s\n", r.error().Text().c_str());
    return 1;
  }
  // Stored once so that both figures below use the same time and printing is not part of it.
  auto first = Steady::now() - t0;
  bench::Report("installer first install", Ms(first), "ms");
  // Uncompressed megabytes over seconds: 80 MB in 400 ms would be 80 / 0.4 = 200 MB/s.
  bench::Report("installer first install rate", static_cast<double>(total) / 1e6 / (Ms(first) / 1000), "MB/s");
  // The folder is deliberately left in place, since the files of the first pass are what make this
  // one an upgrade.
  t0 = Steady::now();
  if (auto r = x.Extract(dir); !r) {
    std::fprintf(stderr, "installer_bench: upgrade: %s\n", r.error().Text().c_str());
    return 1;
  }
  bench::Report("installer upgrade", Ms(Steady::now() - t0), "ms");
  // Runs after the upgrade time has been taken, so the deletion is not counted.
  std::filesystem::remove_all(dir);
  return 0;
}
