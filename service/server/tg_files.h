#pragma once
// The Telegram proxy's port and secret, kept in the data folder across runs
// so that the link the user once added to Telegram keeps working.

#include <array>
#include <cstdint>
#include <filesystem>

#include "common/error.h"

namespace orlix::server {

inline constexpr int kDefaultTelegramPort = 1443;

// "tg-port": 1025..65535 after trimming white space; anything else 1443.
int ReadTelegramPort(const std::filesystem::path& data_dir);
// Writes "tg-port" (mode 0644); a failure is ignored, the port still applies.
void WriteTelegramPort(const std::filesystem::path& data_dir, int port);
// "tg-secret": 32 hex digits. When missing or invalid a new secret is drawn
// from the system's cryptographic source and stored (mode 0600); a failed
// store is ignored. Fails only when the random source fails.
Result<std::array<uint8_t, 16>> LoadTelegramSecret(const std::filesystem::path& data_dir);

// Replaces `path` with `data`; on Linux the file gets `mode` before any byte
// is written.
Result<void> WriteFileMode(const std::filesystem::path& path, std::string_view data, unsigned mode);

}  // namespace orlix::server
