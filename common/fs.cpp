/*
 * Holds the file operations shared by both platforms, built on the standard library; failures come
 * back as Error values. WriteFileAtomic hands its last step to RenameReplacing, which each
 * platform defines in its own source.
 */
#include "common/fs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

#include "common/format.h"

namespace orlix::fs {

std::filesystem::path FromUtf8(std::string_view utf8) {
  std::u8string u(utf8.size(), u8'\0');
  std::memcpy(u.data(), utf8.data(), utf8.size());
  return std::filesystem::path(u);
}

std::string ToUtf8(const std::filesystem::path& p) {
  std::u8string u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

Result<void> MakeDirs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Fail(Error(Sprintf("mkdir %s: %s", ToUtf8(dir), ec.message()), ec.value()));
  return {};
}

Result<std::string> ReadFile(const std::filesystem::path& p, size_t max_bytes) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return Fail(Error(Sprintf("open %s: %s", ToUtf8(p), std::strerror(errno)), errno));
  std::string data;
  char buf[64 * 1024];
  // The last, short read sets the stream's fail state but still delivers bytes, so they are
  // appended before the loop tests the stream. The cap is checked before each append: exactly
  // max_bytes passes, one more fails.
  while (in) {
    in.read(buf, sizeof buf);
    size_t n = static_cast<size_t>(in.gcount());
    if (data.size() + n > max_bytes) return Fail(Sprintf("read %s: larger than %d bytes", ToUtf8(p), max_bytes));
    data.append(buf, n);
  }
  if (in.bad()) return Fail(Sprintf("read %s: input error", ToUtf8(p)));
  return data;
}

Result<void> WriteFileAtomic(const std::filesystem::path& p, std::string_view data) {
  std::random_device rd;
  std::filesystem::path tmp = p;
  // Extending the file name keeps the temporary in the target's folder, so the rename stays on one
  // file system.
  tmp += FromUtf8(Sprintf(".tmp-%x", rd()));
  {
    // The enclosing block closes the stream before the rename.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return Fail(Error(Sprintf("create %s: %s", ToUtf8(tmp), std::strerror(errno)), errno));
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.flush();
    if (!out) {
      out.close();
      // A failed removal is ignored so that the caller gets the write error.
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
      return Fail(Sprintf("write %s: output error", ToUtf8(tmp)));
    }
  }
  if (auto r = RenameReplacing(tmp, p); !r) {
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    return r;
  }
  return {};
}

}  // namespace orlix::fs
