// The updater's download: throughput through TLS, hashing and the file, and
// how much memory it takes, for a 256 MiB installer on a loopback server
// reached through a redirect; curl fetching the same file is the peer.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/bench.h"
#include "common/crypto/encoding.h"
#include "common/crypto/hash.h"
#include "common/fs.h"
#include "service/update/test_env.h"

namespace {

using namespace orlix;
using Steady = std::chrono::steady_clock;
// 256 << 20 is 268,435,456 bytes; the blob, the announced size and the MiB/s figures are all
// derived from it.
constexpr uint64_t kSize = 256ull << 20;

// Peak resident memory of this process so far, in MiB.
double PeakRssMiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  // The line reads like "VmHWM:   20480 kB": atof starts after the six characters of the label,
  // skips the blanks and stops at the unit, so this gives 20.0. Without such a line the result is
  // 0.
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

// Hashes the bytes the server will generate, one MiB at a time. Holding all 256 MiB here would
// raise the process's peak before the download starts and hide the growth measured later.
std::string PatternDigest(uint64_t size) {
  crypto::Hasher h(crypto::Digest::kSha256);
  std::string block(1 << 20, '\0');
  for (uint64_t done = 0; done < size;) {
    // The last block may be shorter, so only n bytes are filled and hashed.
    size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - done));
    for (size_t i = 0; i < n; ++i) block[i] = testing::GeneratedByte(done + i);
    h.Update(std::string_view(block.data(), n));
    done += n;
  }
  return crypto::HexEncode(h.Final());
}

}  // namespace

int main() {
  update::UpdaterWorld w;
  const std::string version = "1.1.0";
  testing::Reply blob{.generated_size = kSize};
  blob.piece = 256 << 10;
  // The redirect leads to a second host name, so both clients have to follow it across hosts.
  w.gh.Route(w.DownloadPath(version), testing::Redirect(302, w.gh.Url("objects.test", "/blob")));
  w.gh.Route("/blob", blob);
  w.ServeList(w.ListFor(version, PatternDigest(kSize), static_cast<int64_t>(kSize)));

  auto u = w.New();
  if (!u->CheckNow().state.available) return 1;
  // The peak never falls, so it is read after the set-up and the check; the difference counts only
  // what the download adds above them.
  double rss_before = PeakRssMiB();
  auto t0 = Steady::now();
  auto r = u->Download();
  double secs = std::chrono::duration<double>(Steady::now() - t0).count();
  if (!r) {
    std::fprintf(stderr, "download: %s\n", r.error().Text().c_str());
    return 1;
  }
  double rss_growth = PeakRssMiB() - rss_before;

  auto ca = w.data_dir / "ca.pem";
  (void)fs::WriteFileAtomic(ca, w.ca_.CertPem());
  std::string port = std::to_string(w.gh.Port());
  // Both names need a --resolve entry, one for the first request and one for the redirect's
  // target, which -L follows.
  std::string cmd = "curl -sS -L --cacert " + fs::ToUtf8(ca) + " --resolve github.test:" + port +
                    ":127.0.0.1 --resolve objects.test:" + port + ":127.0.0.1 -o " +
                    fs::ToUtf8(w.data_dir / "curl.out") + " " +
                    w.env.settings.DownloadPrefix() + "v" + version + "/ORLIX.net-Setup-" + version + ".exe";
  auto c0 = Steady::now();
  // The time includes starting the shell and curl, as well as the transfer.
  int rc = std::system(cmd.c_str());
  double curl_secs = std::chrono::duration<double>(Steady::now() - c0).count();
  const double mib = static_cast<double>(kSize) / (1 << 20);
  // A non-zero status, as when curl is not installed, leaves out the peer but still reports the
  // updater's own figure.
  if (rc == 0) {
    bench::ReportVsPeer("update_download_throughput", mib / secs, mib / curl_secs, "MiB/s");
  } else {
    bench::Report("update_download_throughput", mib / secs, "MiB/s");
  }
  bench::Report("update_download_peak_memory_growth", rss_growth, "MiB");
  return 0;
}
