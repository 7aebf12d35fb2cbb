/*
 * Finds a newer release, downloads its installer and starts it, either call by call or unattended
 * from Loop. CheckNow stores the release in rel_, Download turns that into a verified file_, and
 * Install hashes file_ again before running it. mu_ guards st_, rel_, file_ and busy_, but is let
 * go during network traffic, hashing and the start of the installer. A check can therefore replace
 * rel_ in the middle of a download, which is why Download works on a copy and compares afterwards.
 */
#include "service/update/updater.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "common/crypto/encoding.h"
#include "common/crypto/hash.h"
#include "common/format.h"
#include "common/fs.h"
#include "common/log.h"
#include "common/net/tls_trust.h"
#include "common/strings.h"
#include "common/time.h"
#include "service/update/sys.h"

namespace orlix::update {
namespace {

using namespace std::chrono_literals;

constexpr size_t kMaxListBytes = 0x800000;
// 300 MiB, counted on the bytes received and not on the size the release states.
constexpr uint64_t kMaxDownloadBytes = 0x12C00000;
constexpr size_t kChunkBytes = 262144;
constexpr auto kListTimeout = 30s;
constexpr auto kDownloadTimeout = 1200s;
constexpr auto kFirstCheck = 120s;
constexpr auto kCheckEvery = 21600s;
// One minute less than kCheckEvery. Loop waits for the two in turn, so after a full idle wait the
// next check is still six hours away.
constexpr auto kIdleDeadline = 21540s;
constexpr auto kIdlePoll = 30s;
constexpr char kAutoFile[] = "update-auto";

// Only a trimmed "0" switches automatic updates off; a missing or unreadable file counts as on.
bool ReadAuto(const std::filesystem::path& dir) {
  auto text = fs::ReadFile(dir / kAutoFile, 64);
  return !text || TrimSpace(*text) != "0";
}

net::ClientOptions WithTimeout(net::ClientOptions o, std::chrono::milliseconds t) {
  o.timeout = t;
  return o;
}

// The release list's client and every download's read the system's roots once.
net::ClientOptions WithSharedRoots(net::ClientOptions o) {
  // Roots supplied by the caller are kept. The shared pointer goes along with each copy of the
  // options, so fetch can build a client per download without loading them again.
  if (!o.system_roots) o.system_roots = std::make_shared<const net::SystemRoots>();
  return o;
}

}  // namespace

std::unique_ptr<Updater> Updater::New(std::string current, std::filesystem::path data_dir, IdleFunc idle,
                                      Environment env) {
  return std::unique_ptr<Updater>(new Updater(std::move(current), std::move(data_dir), std::move(idle), std::move(env)));
}

// Members are initialised in the header's order: real_clock_ must come before clock_, which may
// refer to it, and http_options_ before httpc_, which is built from it. A clock given in env is
// only referred to and must outlive the updater.
Updater::Updater(std::string current, std::filesystem::path data_dir, IdleFunc idle, Environment env)
    : Current(std::move(current)),
      DataDir(std::move(data_dir)),
      Idle(std::move(idle)),
      Run(runDetached),
      settings_(std::move(env.settings)),
      clock_(env.clock ? *env.clock : real_clock_),
      http_options_(WithSharedRoots(std::move(env.http))),
      httpc_(WithTimeout(http_options_, kListTimeout)) {
  st_.current = Current;
  st_.phase = "idle";
  st_.auto_ = ReadAuto(DataDir);
}

std::filesystem::path Updater::InstallerPath(const std::string& version) const {
  return DataDir / "update" / fs::FromUtf8("ORLIX.net-Setup-" + version + ".exe");
}

ipc::UpdateState Updater::State() {
  std::lock_guard lock(mu_);
  return st_;
}

void Updater::SetAuto(bool on) {
  (void)fs::WriteFileAtomic(DataDir / kAutoFile, on ? "1" : "0");
  // Taken only after the file is written, so a slow disk does not hold up State().
  std::lock_guard lock(mu_);
  st_.auto_ = on;
}

// Asks the sources in order and stops at the first whose list Pick accepts, even if that list
// offers no release. A failed request, a status other than 200 or a rejected list moves on to the
// next source; if none is left, the last error is returned.
Result<std::optional<Release>> Updater::latest() {
  std::optional<Error> last;
  for (const auto& source : settings_.Sources()) {
    net::Request req;
    req.url = source;
    req.headers = {{"Accept", "application/vnd.github+json"}, {"User-Agent", userAgent()}};
    std::string body;
    int status = 0;
    // Only the first 8 MiB are read; a longer list fails to parse below.
    auto resp = httpc_.Stream(
        req,
        [&](const net::Response& head) -> Result<void> {
          status = head.status;
          return {};
        },
        [&](std::string_view chunk) -> Result<void> {
          // body never grows past the limit, so the subtraction cannot wrap. Once it is full,
          // further chunks append nothing.
          body.append(chunk.substr(0, kMaxListBytes - body.size()));
          return {};
        });
    if (!resp) {
      last = resp.error();
      continue;
    }
    if (status != 200) {
      last = Errorf("%s: %d", source, status);
      continue;
    }
    auto picked = Pick(body, Current, settings_);
    if (picked) return picked;
    last = picked.error();
  }
  if (!last) return Fail("update: no release source");
  return Fail(*last);
}

Updater::CheckResult Updater::CheckNow() {
  // A check while a download runs leaves the phase to the download, which
  // would otherwise show "idle" while it goes on.
  {
    std::lock_guard lock(mu_);
    if (!busy_) {
      st_.phase = "checking";
      st_.error.clear();
    }
  }
  // Runs without the lock, so State() and a download's progress updates are not blocked by slow
  // sources.
  auto found = latest();
  std::lock_guard lock(mu_);
  st_.checked_at = UnixMillis(clock_.Now());
  if (!found) {
    if (!busy_) {
      st_.phase = "error";
      st_.error = "Не удалось проверить обновления";
    }
    return {st_, found.error()};
  }
  // Ends the "checking" phase. A finished download shows as "ready" again, unless the release
  // found below turns out to be a different one.
  if (!busy_) st_.phase = file_.empty() ? "idle" : "ready";
  const auto& rel = *found;
  if (!rel || Compare(rel->Version, Current) <= 0) {
    st_.available = false;
    st_.latest = Current;
    st_.notes.clear();
    st_.size = 0;
    return {st_, std::nullopt};
  }
  // A file of another version is no longer the one to install; clearing file_ lets Download fetch
  // the new one.
  if (!rel_ || rel_->Version != rel->Version) {
    file_.clear();
    if (!busy_) st_.phase = "idle";
  }
  rel_ = rel;
  st_.available = true;
  st_.latest = rel->Version;
  st_.notes = rel->Notes;
  st_.size = rel->Size;
  return {st_, std::nullopt};
}

void Updater::Loop(std::stop_token stop) {
  auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(kFirstCheck);
  for (;;) {
    // Sleep returns false when stop is requested, which ends the loop without another check.
    if (!clock_.Sleep(wait, stop)) return;
    if (State().auto_) {
      if (CheckNow().state.available) {
        if (auto r = Download(); !r) log::Printf("update: %v", r.error());
      }
      // Called even if nothing was downloaded this time, since an installer from an earlier round
      // may still be waiting. With no file it returns at once.
      installWhenIdle(stop);
    }
    if (stop.stop_requested()) return;
    wait = kCheckEvery;
  }
}

Result<void> Updater::Download() {
  Release rel;
  {
    std::lock_guard lock(mu_);
    // Success here means only that another call is already downloading; the file may not be ready
    // yet.
    if (busy_) return {};
    if (!rel_) return Fail("нет обновления");
    if (!file_.empty()) return {};
    busy_ = true;
    rel = *rel_;
    st_.phase = "downloading";
    st_.progress = 0;
    st_.error.clear();
  }
  auto path = fetch(rel);
  std::lock_guard lock(mu_);
  busy_ = false;
  if (!path) {
    st_.phase = "error";
    st_.error = "Не удалось скачать обновление";
    return Fail(path.error());
  }
  // The digest is compared too, because a release can be published again under the same version
  // with another installer.
  if (!rel_ || rel_->Version != rel.Version || rel_->SHA256 != rel.SHA256) {
    // A check found another release meanwhile; this file is not its installer.
    std::error_code ec;
    std::filesystem::remove(*path, ec);
    st_.phase = "idle";
    st_.progress = 0;
    return Fail(Errorf("update: release %s was replaced by %s during the download", rel.Version,
                       rel_ ? rel_->Version : std::string()));
  }
  file_ = *path;
  st_.phase = "ready";
  st_.progress = 100;
  return {};
}

// Downloads into a ".part" file, hashing the chunks as they arrive, and renames it once the digest
// matches. secureDir wipes the folder first, which loses no ready installer: Download calls this
// only while file_ is empty, and busy_ keeps a second fetch out.
Result<std::filesystem::path> Updater::fetch(const Release& rel) {
  const auto final_path = InstallerPath(rel.Version);
  const auto dir = final_path.parent_path();
  if (auto r = secureDir(dir); !r) return Fail(r.error());
  const std::filesystem::path part_path = fs::FromUtf8(fs::ToUtf8(final_path) + ".part");

  net::Client client(WithTimeout(http_options_, kDownloadTimeout));
  net::Request req;
  req.url = rel.URL;
  req.headers = {{"User-Agent", userAgent()}};

  File out;
  crypto::Hasher hasher(crypto::Digest::kSha256);
  uint64_t total = 0;
  int64_t expected = rel.Size;
  auto discard = [&] {
    // Closed before the removal, since Windows does not delete a file that is still open this way.
    out.reset();
    std::error_code ec;
    std::filesystem::remove(part_path, ec);
  };
  auto resp = client.Stream(
      req,
      [&](const net::Response& head) -> Result<void> {
        if (head.status != 200) return Fail(Errorf("download: %d", head.status));
        auto f = createPrivateFile(part_path);
        if (!f) return Fail(f.error());
        out = std::move(*f);
        // The published size goes first and Content-Length only fills in for it. The value serves
        // the percentage alone, so a wrong one does not fail the download; the digest decides. The
        // range check keeps the cast from overflowing.
        if (expected < 1 && head.content_length && *head.content_length <= static_cast<uint64_t>(INT64_MAX)) {
          expected = static_cast<int64_t>(*head.content_length);
        }
        return {};
      },
      [&](std::string_view chunk) -> Result<void> {
        total += chunk.size();
        // Checked before writing, so the chunk that crosses the limit never reaches the disk.
        if (total > kMaxDownloadBytes) return Fail("download too large");
        if (std::fwrite(chunk.data(), 1, chunk.size(), out.get()) != chunk.size()) {
          return Fail(Error(Sprintf("write %s: %s", fs::ToUtf8(part_path), std::strerror(errno)), errno));
        }
        hasher.Update(chunk);
        if (expected > 0) {
          int64_t pct = static_cast<int64_t>(total * 100 / static_cast<uint64_t>(expected));
          std::lock_guard lock(mu_);
          // With 150 of 200 bytes this shows 75. It stops at 99 because Download sets 100 only
          // after the file is verified and in place.
          st_.progress = static_cast<int>(std::min<int64_t>(pct, 99));
        }
        return {};
      },
      kChunkBytes);
  if (!resp) {
    discard();
    return Fail(resp.error());
  }
  if (!out) return Fail("download: no answer");
  // The hash covers the chunks in memory, not the file, so a write that fails only on flushing
  // would pass the digest check. It has to be caught here.
  if (std::fflush(out.get()) != 0 || std::ferror(out.get())) {
    Error e(Sprintf("write %s: %s", fs::ToUtf8(part_path), std::strerror(errno)), errno);
    discard();
    return Fail(e);
  }
  out.reset();
  std::string digest = crypto::HexEncode(hasher.Final());
  if (digest != rel.SHA256) {
    discard();
    return Fail(Errorf("checksum mismatch: %s", digest));
  }
  if (auto r = fs::RenameReplacing(part_path, final_path); !r) {
    discard();
    return Fail(r.error());
  }
  // Only verified content becomes runnable.
  std::error_code ec;
  // The file was created with mode 0600, and without the execute bit execv would refuse it on
  // Linux.
  std::filesystem::permissions(final_path, std::filesystem::perms::owner_all, ec);
  return final_path;
}

Result<void> verifyFile(const std::filesystem::path& path, const std::string& digest) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return Fail(Error(Sprintf("open %s: %s", fs::ToUtf8(path), std::strerror(errno)), errno));
  crypto::Hasher hasher(crypto::Digest::kSha256);
  std::vector<char> buf(kChunkBytes);
  // The last, short read sets the stream's end state but its bytes still count: 300000 bytes are
  // hashed as 262144 and then 37856. A read that gets nothing adds nothing.
  while (f) {
    f.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    hasher.Update(std::string_view(buf.data(), static_cast<size_t>(f.gcount())));
  }
  if (f.bad()) return Fail(Errorf("read %s: failed", fs::ToUtf8(path)));
  if (crypto::HexEncode(hasher.Final()) != digest) return Fail("checksum mismatch");
  return {};
}

Result<void> Updater::Install(bool automatic) {
  std::filesystem::path file;
  Release rel;
  {
    std::lock_guard lock(mu_);
    if (file_.empty() || !rel_) return Fail("обновление ещё не скачано");
    file = file_;
    rel = *rel_;
  }
  // The file may have changed on disk since the download, so it is hashed again just before it
  // runs. On a mismatch file_ is cleared, which lets Download fetch it anew.
  if (auto r = verifyFile(file, rel.SHA256); !r) {
    std::lock_guard lock(mu_);
    st_.phase = "error";
    st_.error = "Файл обновления повреждён";
    file_.clear();
    return Fail(r.error());
  }
  {
    std::lock_guard lock(mu_);
    st_.phase = "installing";
  }
  log::Printf("update: installing %s (auto=%v)", rel.Version, automatic);
  auto started = Run(fs::ToUtf8(file), {"/quiet", automatic ? "/relaunch-tray" : "/relaunch"});
  // file_ is kept when the start fails, so Install can be called again without a new download.
  if (!started) {
    std::lock_guard lock(mu_);
    st_.phase = "error";
    st_.error = "Не удалось запустить установку";
    return Fail(started.error());
  }
  // Success means the installer was started, not that it finished; the phase stays "installing".
  return {};
}

// Asks Idle every 30 seconds, about 718 times before the deadline, and without an Idle function
// installs at once. The first idle moment gets the only attempt: a failed install is logged and
// not repeated here.
void Updater::installWhenIdle(std::stop_token stop) {
  {
    std::lock_guard lock(mu_);
    if (file_.empty()) return;
  }
  const auto deadline = clock_.Now() + kIdleDeadline;
  while (clock_.Now() < deadline) {
    if (!Idle || Idle()) {
      if (auto r = Install(true); !r) log::Printf("update install: %v", r.error());
      return;
    }
    if (!clock_.Sleep(kIdlePoll, stop)) return;
  }
}

}  // namespace orlix::update
