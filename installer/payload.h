#pragma once
// The payload: the zip archive carried inside the installer, whose entries
// are files relative to the install folder.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/zip/reader.h"

namespace orlix::installer {

// Whether the last element of `path` ends in ".sys", any case.
bool IsDriver(std::string_view path);

// Where entry `name` goes inside `folder`, "/" and "\" both separating.
// Anything that could land elsewhere or name something else on Windows is
// "bad payload path": an empty or absolute name, a drive, a share, "." or
// ".." elements, a stream (":"), a device name such as "CON" or "LPT1" with
// or without an extension, characters Windows refuses in names, and names
// ending in a dot or blank (Windows drops those, so ".. " would be "..").
// A name ending in a separator is a folder.
Result<std::filesystem::path> EntryPath(const std::filesystem::path& folder, std::string_view name);

class Payload {
 public:
  // Reads the archive's directory (nothing is decompressed). `archive` must
  // outlive the payload. A failure is "payload: " and the reason.
  static Result<Payload> Open(std::string_view archive);

  // In archive order.
  const std::vector<zip::Entry>& Entries() const { return entries_; }
  // Drivers first, then the others, each group in archive order: a driver
  // that cannot be replaced stops the install before anything else changed.
  std::vector<const zip::Entry*> InstallOrder() const;
  // The sum of all entries' uncompressed sizes.
  uint64_t TotalBytes() const;
  // Decompresses one entry into `sink`; see zip::Extract.
  Result<void> Read(const zip::Entry& entry, const zip::Sink& sink) const;
  // Decompresses every entry and checks sizes and checksums, writing nothing.
  Result<void> Verify() const;

 private:
  Payload(std::string_view archive, std::vector<zip::Entry> entries)
      : archive_(archive), entries_(std::move(entries)) {}
  std::string_view archive_;
  std::vector<zip::Entry> entries_;
};

}  // namespace orlix::installer
