#pragma once
// Writing the payload into the install folder: drivers first, every file
// replaced atomically, an identical driver left alone, a file still held by
// a just-stopped program retried for five seconds.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "common/clock.h"
#include "common/error.h"
#include "common/zip/reader.h"
#include "installer/payload.h"

namespace orlix::installer {

inline constexpr int kWriteRetries = 10;
inline constexpr std::chrono::milliseconds kWriteRetryPause{500};

// Bytes written so far and in all.
using Progress = std::function<void(uint64_t done, uint64_t total)>;

// Produces a file's content into the sink it is given.
using Source = std::function<Result<void>(const zip::Sink& sink)>;

// Writes `source` to a new temporary file beside `path` (its name, a dot, a
// random part, ".new"), then renames it over `path`. The temporary file is
// gone on every way out.
Result<void> replaceFile(const std::filesystem::path& path, const Source& source);

class Extractor {
 public:
  // `payload` may be the error of opening it, which every Extract returns.
  // `clock` paces the retries and outlives the extractor.
  Extractor(Result<Payload> payload, Clock& clock) : opened_(std::move(payload)), clock_(clock) {}

  // Checks the whole payload, then writes every entry into `folder`.
  // `progress` (may be empty) follows each file.
  Result<void> Extract(const std::filesystem::path& folder, const Progress& progress = {}) const;

  // The payload, which must have opened, for the two calls below.
  const Payload& payload() const { return *opened_; }

  // True when `path` is a regular file with the entry's size and SHA-256.
  bool MatchesPayload(const zip::Entry& entry, const std::filesystem::path& path) const;

  // Writes one entry to `path`; a driver that already matches stays.
  Result<void> WriteFile(const zip::Entry& entry, const std::filesystem::path& path) const;

 private:
  Result<void> writeWithRetries(const zip::Entry& entry, const std::filesystem::path& path) const;
  void removeLeftovers(const std::filesystem::path& folder) const;

  Result<Payload> opened_;
  Clock& clock_;
};

}  // namespace orlix::installer
