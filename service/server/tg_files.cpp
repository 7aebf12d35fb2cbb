/*
 * Reads and writes two small files in the data folder. Unusable content never surfaces as an
 * error: the port falls back to a default, and the secret is replaced by a fresh one.
 */
#include "service/server/tg_files.h"

#include <charconv>

#include "common/crypto/encoding.h"
#include "common/crypto/random.h"
#include "common/format.h"
#include "common/fs.h"
#include "common/strings.h"

namespace orlix::server {

namespace {
constexpr size_t kSmallFile = 4096;
}

int ReadTelegramPort(const std::filesystem::path& data_dir) {
  auto text = fs::ReadFile(data_dir / "tg-port", kSmallFile);
  if (!text) return kDefaultTelegramPort;
  std::string_view s = TrimSpace(*text);
  // from_chars accepts a minus sign but no plus, so "+2000" needs this to read as 2000.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int port = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), port);
  // Comparing `end` rejects trailing text such as "2000x"; a number too large for int sets `ec`.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return kDefaultTelegramPort;
  if (port < 1025 || port > 65535) return kDefaultTelegramPort;
  return port;
}

void WriteTelegramPort(const std::filesystem::path& data_dir, int port) {
  (void)WriteFileMode(data_dir / "tg-port", Sprintf("%d", port), 0644);
}

Result<std::array<uint8_t, 16>> LoadTelegramSecret(const std::filesystem::path& data_dir) {
  std::array<uint8_t, 16> secret{};
  if (auto text = fs::ReadFile(data_dir / "tg-secret", kSmallFile)) {
    // Valid hex of another length also falls through to a new secret.
    if (auto bytes = crypto::HexDecode(*text); bytes && bytes->size() == secret.size()) {
      std::copy(bytes->begin(), bytes->end(), secret.begin());
      return secret;
    }
  }
  if (auto r = crypto::RandomFill(secret); !r) return Fail(Errorf("tg-secret: %w", r.error()));
  (void)WriteFileMode(data_dir / "tg-secret", crypto::HexEncode(secret), 0600);
  return secret;
}

}  // namespace orlix::server
