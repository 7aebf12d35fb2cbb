#include "service/tunnel/resolv_conf_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "common/format.h"
#include "common/fs.h"
#include "common/log.h"
#include "common/strings.h"
#include "service/tunnel/program_linux.h"

namespace orlix::tunnel {
namespace {

namespace sfs = std::filesystem;

// The first line of the file this service writes: how Restore knows that the
// file is still ours.
constexpr std::string_view kHeader = "# ORLIX.net: DNS goes through the tunnel; the previous file returns when it ends\n";
// Files in the state folder. The original keeps its kind: a copy of a plain
// file, or a link to where a link pointed.
constexpr const char* kOriginal = "resolv-conf-original";
constexpr const char* kRecordNote = "resolvconf-record";
// resolvconf orders records by name; "tun*" comes before the local network's
// interfaces in its default order.
constexpr const char* kRecord = "tun.orlix";
constexpr size_t kMaxFile = 1 << 20;

bool IsLink(const sfs::path& p) {
  std::error_code ec;
  return sfs::is_symlink(sfs::symlink_status(p, ec));
}

bool Present(const sfs::path& p) {
  std::error_code ec;
  return sfs::exists(sfs::symlink_status(p, ec));
}

Error SysError(std::string_view what, const sfs::path& p, int err) {
  return Error(Sprintf("%s %s: %s", what, p.string(), std::strerror(err)), err);
}

// Writes over the file in place, for a file that cannot be replaced because
// it is a mount point (containers and network namespaces bind one there).
Result<void> Overwrite(const sfs::path& p, const std::string& text) {
  int fd = ::open(p.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open", p, errno));
  size_t at = 0;
  while (at < text.size()) {
    ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  int err = at == text.size() ? 0 : errno;
  if (::fsync(fd) != 0 && err == 0) err = errno;
  ::close(fd);
  if (at != text.size()) return Fail(SysError("write", p, err == 0 ? EIO : err));
  return {};
}

// Replaces the file (a link is replaced by the file, not followed) so that
// readers see the old text or the new one.
Result<void> Replace(const sfs::path& p, const std::string& text) {
  auto r = fs::WriteFileAtomic(p, text);
  if (r || !HasSysCode(r.error(), EBUSY)) return r;
  return Overwrite(p, text);
}

// Replaces `p` by a link to `target`.
Result<void> ReplaceByLink(const sfs::path& p, const sfs::path& target) {
  sfs::path tmp = p;
  tmp += ".orlix-link";
  std::error_code ec;
  sfs::remove(tmp, ec);
  sfs::create_symlink(target, tmp, ec);
  if (ec) return Fail(SysError("link", tmp, ec.value()));
  if (auto r = fs::RenameReplacing(tmp, p); !r) {
    sfs::remove(tmp, ec);
    return r;
  }
  return {};
}

}  // namespace

std::string ResolvConf::FindResolvconf() {
  // A service manager may start the service with a short PATH.
  std::string path = "/usr/sbin:/usr/bin:/sbin:/bin";
  if (const char* env = std::getenv("PATH"); env != nullptr && *env != '\0') path = std::string(env) + ":" + path;
  for (size_t start = 0; start <= path.size();) {
    size_t colon = std::min(path.find(':', start), path.size());
    sfs::path candidate = sfs::path(path.substr(start, colon - start)) / "resolvconf";
    if (colon > start && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = colon + 1;
  }
  return {};
}

ResolvConf::ResolvConf(Paths paths) : paths_(std::move(paths)) {}

Result<void> ResolvConf::Point(const std::vector<net::IpAddr>& servers) {
  std::string text(kHeader);
  for (const auto& s : servers) text += "nameserver " + s.String() + "\n";
  if (!paths_.resolvconf.empty() && pointThroughResolvconf(text)) return {};
  return pointFile(text);
}

bool ResolvConf::pointThroughResolvconf(const std::string& text) {
  const sfs::path note = paths_.state_dir / kRecordNote;
  if (auto r = fs::WriteFileAtomic(note, kRecord); !r) {
    log::Printf("dns: %v", r.error());
    return false;
  }
  // openresolv can make the record the only one; Debian's resolvconf knows
  // no -x and orders the record first by its name.
  if (RunProgram({paths_.resolvconf, "-x", "-a", kRecord}, text) ||
      RunProgram({paths_.resolvconf, "-a", kRecord}, text))
    return true;
  log::Printf("dns: %s refused the record, replacing %s instead", paths_.resolvconf, paths_.file.string());
  std::error_code ec;
  sfs::remove(note, ec);
  return false;
}

Result<void> ResolvConf::pointFile(const std::string& text) {
  const sfs::path original = paths_.state_dir / kOriginal;
  if (!Present(original)) {
    Result<void> saved;
    if (IsLink(paths_.file)) {
      std::error_code ec;
      sfs::path target = sfs::read_symlink(paths_.file, ec);
      saved = ec ? Fail(SysError("read link", paths_.file, ec.value())) : ReplaceByLink(original, target);
    } else {
      // A missing file is kept as an empty one: both mean the same to the
      // system's resolver.
      auto content = Present(paths_.file) ? fs::ReadFile(paths_.file, kMaxFile) : Result<std::string>("");
      saved = content ? fs::WriteFileAtomic(original, *content) : Fail(content.error());
    }
    if (!saved) return Fail(Errorf("keep %s: %w", paths_.file.string(), saved.error()));
  }
  return Replace(paths_.file, text);
}

void ResolvConf::Restore() {
  const sfs::path note = paths_.state_dir / kRecordNote;
  if (Present(note)) {
    auto record = fs::ReadFile(note, 256);
    std::string name = record ? std::string(TrimSpace(*record)) : std::string(kRecord);
    if (!paths_.resolvconf.empty() && !RunProgram({paths_.resolvconf, "-d", name})) {
      log::Printf("dns: %s -d %s failed", paths_.resolvconf, name);
    } else {
      std::error_code ec;
      sfs::remove(note, ec);
    }
  }
  if (Present(paths_.state_dir / kOriginal)) restoreFile();
}

void ResolvConf::restoreFile() {
  const sfs::path original = paths_.state_dir / kOriginal;
  // A file deleted meanwhile is put back too: the machine must not be left
  // without settings of its own.
  auto current = Present(paths_.file) ? fs::ReadFile(paths_.file, kMaxFile) : Result<std::string>(std::string(kHeader));
  if (IsLink(paths_.file) || !current || !current->starts_with(kHeader)) {
    log::Printf("dns: %s was rewritten while the tunnel was up, left as it is", paths_.file.string());
  } else {
    Result<void> back;
    if (IsLink(original)) {
      std::error_code ec;
      sfs::path target = sfs::read_symlink(original, ec);
      back = ec ? Fail(SysError("read link", original, ec.value())) : ReplaceByLink(paths_.file, target);
    } else {
      auto content = fs::ReadFile(original, kMaxFile);
      back = content ? Replace(paths_.file, *content) : Fail(content.error());
    }
    if (!back) {
      log::Printf("dns: putting back %s: %v", paths_.file.string(), back.error());
      return;
    }
  }
  std::error_code ec;
  sfs::remove(original, ec);
}

}  // namespace orlix::tunnel
