// Data protected for the current user on this machine: AES-256-GCM under a
// key of the user's own, kept outside the protected files in a file only the
// user can read; the machine's id and the user's number are bound in as
// associated data, so a file and key copied elsewhere do not open either.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "app/system/identity.h"
#include "app/system/platform.h"
#include "app/system/system.h"
#include "common/crypto/cipher.h"
#include "common/crypto/random.h"
#include "common/fs.h"
#include "common/posix/fd.h"

namespace orlix::system {
namespace {

constexpr std::string_view kMagic = "OXP1";
constexpr size_t kKeySize = 32;

std::filesystem::path keyPath() {
  std::filesystem::path base;
  if (auto data = EnvValue("XDG_DATA_HOME")) base = fs::FromUtf8(*data);
  else base = HomeDir() / ".local" / "share";
  return base / "ORLIX.net" / "key";
}

Error Errno(std::string_view what, const std::filesystem::path& p, int e) {
  return Error(Sprintf("%s %s: %s", what, fs::ToUtf8(p), std::strerror(e)), e);
}

std::string boundData() { return "orlix-protect\n" + machineText() + "\n" + std::to_string(::getuid()); }

Result<crypto::Bytes> readKey(const std::filesystem::path& path) {
  posix::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return Fail(Errno("open key", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(Errno("stat key", path, errno));
  if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kKeySize))
    return Fail(Sprintf("key %s: not a key file", fs::ToUtf8(path)));
  crypto::Bytes key(kKeySize);
  size_t got = 0;
  while (got < kKeySize) {
    ssize_t n = ::read(fd.get(), key.data() + got, kKeySize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(Sprintf("key %s: short read", fs::ToUtf8(path)));
    got += static_cast<size_t>(n);
  }
  return key;
}

// A fresh key is written beside the final name and then linked or renamed
// into place, so two processes starting at once end up with one key.
Result<crypto::Bytes> createKey(const std::filesystem::path& path, bool replace) {
  std::filesystem::path dir = path.parent_path();
  if (auto r = fs::MakeDirs(dir); !r) return Fail(r.error());
  ::chmod(dir.c_str(), 0700);
  auto key = crypto::RandomBytes(kKeySize);
  if (!key) return Fail(key.error());
  std::random_device rd;
  std::filesystem::path tmp = path;
  tmp += "." + std::to_string(rd()) + ".tmp";
  auto written = WriteNewFile(tmp, crypto::AsChars(*key));
  if (!written) return Fail(written.error());
  int rc = replace ? ::rename(tmp.c_str(), path.c_str()) : ::link(tmp.c_str(), path.c_str());
  int err = errno;
  ::unlink(tmp.c_str());
  if (rc == 0) return key;
  if (!replace && err == EEXIST) return readKey(path);
  return Fail(Errno("install key", path, err));
}

Result<crypto::Bytes> keyForProtect() {
  std::filesystem::path path = keyPath();
  auto key = readKey(path);
  if (key) return key;
  if (HasSysCode(key.error(), ENOENT)) return createKey(path, false);
  // A damaged key opens nothing any more; a new one at least lets new data be kept.
  return createKey(path, true);
}

}  // namespace

Result<std::string> dpapi(std::string_view bytes, bool protect) {
  const char* what = protect ? "protect" : "unprotect";
  auto key = protect ? keyForProtect() : readKey(keyPath());
  if (!key) return Fail(Errorf("%s: %w", what, key.error()));
  auto aead = crypto::Aead::New(crypto::AeadKind::kAes256Gcm, *key);
  if (!aead) return Fail(Errorf("%s: %w", what, aead.error()));
  std::string bound = boundData();
  const size_t nonce_size = crypto::Aead::NonceSize();
  if (protect) {
    auto nonce = crypto::RandomBytes(nonce_size);
    if (!nonce) return Fail(Errorf("protect: %w", nonce.error()));
    std::string out(kMagic);
    out.append(crypto::AsChars(*nonce));
    size_t at = out.size();
    out.resize(at + bytes.size() + crypto::Aead::kTagSize);
    aead->Seal(*nonce, crypto::AsBytes(bytes), crypto::AsBytes(bound), reinterpret_cast<uint8_t*>(out.data() + at));
    return out;
  }
  if (bytes.size() < kMagic.size() + nonce_size + crypto::Aead::kTagSize || !bytes.starts_with(kMagic))
    return Fail("unprotect: not protected data");
  auto nonce = crypto::AsBytes(bytes.substr(kMagic.size(), nonce_size));
  auto sealed = crypto::AsBytes(bytes.substr(kMagic.size() + nonce_size));
  std::string plain(sealed.size() - crypto::Aead::kTagSize, '\0');
  if (!aead->Open(nonce, sealed, crypto::AsBytes(bound), reinterpret_cast<uint8_t*>(plain.data())))
    return Fail("unprotect: the data was protected for another user or machine, or is damaged");
  return plain;
}

}  // namespace orlix::system
