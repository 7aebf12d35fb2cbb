/*
 * Installs a payload's entries into a folder. Extract first resolves the target paths and verifies
 * the payload, then clears leftover temporary files, and only then writes, in the order the
 * payload gives. Each file goes through writeWithRetries to WriteFile, which streams the entry
 * into replaceFile: a temporary file is filled, closed and renamed over the target. The kind of an
 * error steers the retries: a failure to read the payload is final, while other failures are tried
 * again after a pause.
 */
#include "installer/extract.h"

#include <fstream>
#include <map>
#include <random>
#include <set>

#include "common/crypto/hash.h"
#include "common/format.h"
#include "common/fs.h"
#include "installer/files.h"

namespace orlix::installer {
namespace {

constexpr int kTempNameTries = 16;
constexpr char kPayloadKind[] = "payload";

std::string RandomPart() {
  std::random_device rd;
  // The padding to eight lower-case digits is the form IsTempOf looks for, so the two must change
  // together.
  return Sprintf("%08x", rd());
}

// Temporary files of replaceFile: "<name>.<8 hex digits>.new".
bool IsTempOf(std::string_view file, std::string_view target) {
  constexpr size_t kRandom = 8;
  // The exact length makes the index and substr below valid: for "OrlixService.exe" it is 16 + 1 +
  // 8 + 4 = 29.
  if (file.size() != target.size() + 1 + kRandom + 4 || !file.starts_with(target) || !file.ends_with(".new"))
    return false;
  if (file[target.size()] != '.') return false;
  for (char c : file.substr(target.size() + 1, kRandom)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::array<uint8_t, 32> EntryDigest(const Payload& payload, const zip::Entry& entry, bool& ok) {
  crypto::Hasher h(crypto::Digest::kSha256);
  // When the read fails, the digest covers just the pieces seen so far, so the caller must look at
  // ok first.
  ok = payload
           .Read(entry,
                 [&](std::string_view piece) -> Result<void> {
                   h.Update(piece);
                   return {};
                 })
           .has_value();
  crypto::Bytes d = h.Final();
  std::array<uint8_t, 32> out{};
  std::copy(d.begin(), d.end(), out.begin());
  return out;
}

std::optional<std::array<uint8_t, 32>> FileDigest(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  crypto::Hasher h(crypto::Digest::kSha256);
  std::vector<char> buf(256 * 1024);
  // The last read comes up short and ends the loop, yet its bytes are still hashed: 300 KiB
  // arrives as 256 and then 44.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    h.Update(std::string_view(buf.data(), static_cast<size_t>(in.gcount())));
  }
  // Reaching the end sets eof and fail but not bad, so bad alone marks a real read error.
  if (in.bad()) return std::nullopt;
  crypto::Bytes d = h.Final();
  std::array<uint8_t, 32> out{};
  std::copy(d.begin(), d.end(), out.begin());
  return out;
}

std::string BaseName(std::string_view entry_name) {
  size_t at = entry_name.find_last_of("\\/");
  return std::string(at == std::string_view::npos ? entry_name : entry_name.substr(at + 1));
}

}  // namespace

Result<void> replaceFile(const std::filesystem::path& path, const Source& source) {
  std::optional<files::NewFile> temp;
  // Only a name already taken leads to another draw. Other errors, and a clash on the sixteenth
  // try, return from inside, so temp is set once the loop ends.
  for (int i = 0; i < kTempNameTries && !temp; ++i) {
    std::filesystem::path name = path;
    name += fs::FromUtf8("." + RandomPart() + ".new");
    auto created = files::NewFile::Create(name);
    if (created) {
      temp.emplace(std::move(*created));
    } else if (!files::IsExists(FindSysCode(created.error()).value_or(0)) || i + 1 == kTempNameTries) {
      return Fail(created.error());
    }
  }
  // Copied because discard destroys temp before it uses the path.
  const std::filesystem::path temp_path = temp->path();
  auto discard = [&] {
    temp.reset();
    // The error of the remove is dropped, so the caller gets the one that led here.
    std::error_code ec;
    std::filesystem::remove(temp_path, ec);
  };
  auto copied = source([&](std::string_view piece) { return temp->Write(piece); });
  if (!copied) {
    discard();
    return copied;
  }
  // Closed before the rename, so a failure to finish the file shows while the old one is still in
  // place.
  if (auto closed = temp->Close(); !closed) {
    discard();
    return closed;
  }
  if (auto renamed = fs::RenameReplacing(temp_path, path); !renamed) {
    discard();
    return renamed;
  }
  return {};
}

bool Extractor::MatchesPayload(const zip::Entry& entry, const std::filesystem::path& path) const {
  auto size = files::RegularFileSize(path);
  // A different size settles it without hashing either side.
  if (!size || *size != entry.size) return false;
  auto on_disk = FileDigest(path);
  if (!on_disk) return false;
  bool ok = false;
  auto wanted = EntryDigest(payload(), entry, ok);
  return ok && wanted == *on_disk;
}

Result<void> Extractor::WriteFile(const zip::Entry& entry, const std::filesystem::path& path) const {
  if (IsDriver(entry.name) && MatchesPayload(entry, path)) {
    // A loaded driver cannot be replaced, and an identical one need not be.
    std::filesystem::path pending = path;
    pending += ".new";
    if (MatchesPayload(entry, pending)) {
      std::error_code ec;
      std::filesystem::remove(pending, ec);
    }
    return {};
  }
  return replaceFile(path, [&](const zip::Sink& sink) -> Result<void> {
    // Read reports both sides through one result. This flag tells a failed write, which may be
    // retried, from a broken payload, which is marked so that writeWithRetries gives up.
    bool sink_failed = false;
    auto r = payload().Read(entry, [&](std::string_view piece) -> Result<void> {
      auto w = sink(piece);
      sink_failed = !w;
      return w;
    });
    if (!r && !sink_failed) return Fail(r.error().Prefixed("payload: ").WithKind(kPayloadKind));
    return r;
  });
}

Result<void> Extractor::writeWithRetries(const zip::Entry& entry, const std::filesystem::path& path) const {
  std::optional<Error> last;
  for (int attempt = 0; attempt <= kWriteRetries; ++attempt) {
    // Eleven attempts with ten pauses of 500 ms between them.
    if (attempt > 0) clock_.Sleep(kWriteRetryPause);
    auto r = WriteFile(entry, path);
    if (r) return {};
    if (FindKind(r.error()) == kPayloadKind) return r;
    last = r.error();
  }
  long code = FindSysCode(*last).value_or(0);
  if (IsDriver(entry.name) && files::IsInUse(code)) {
    return Fail(Errorf(
        "Не удалось обновить %s. Закройте программы, использующие WinDivert, или перезагрузите компьютер и "
        "повторите установку. %w",
        BaseName(entry.name), *last));
  }
  return Fail(Errorf("%s: %w", entry.name, *last));
}

void Extractor::removeLeftovers(const std::filesystem::path& folder) const {
  // A run that was killed while writing leaves its temporary files behind.
  std::map<std::filesystem::path, std::set<std::string>> targets;
  // Grouped by parent, so each folder is listed once however many entries it holds.
  for (const auto& e : payload().Entries()) {
    auto path = EntryPath(folder, e.name);
    if (path) targets[path->parent_path()].insert(fs::ToUtf8(path->filename()));
  }
  for (const auto& [dir, names] : targets) {
    std::error_code ec;
    // With ec, a folder that does not exist yet gives an empty listing instead of an exception.
    for (const auto& item : std::filesystem::directory_iterator(dir, ec)) {
      std::string file = fs::ToUtf8(item.path().filename());
      for (const auto& name : names) {
        if (IsTempOf(file, name)) {
          std::filesystem::remove(item.path(), ec);
          break;
        }
      }
    }
  }
}

Result<void> Extractor::Extract(const std::filesystem::path& folder, const Progress& progress) const {
  if (!opened_) return Fail(opened_.error());
  // Every name and every byte is checked before anything is written, so a
  // bad payload leaves the installed files as they were.
  std::vector<std::pair<const zip::Entry*, std::filesystem::path>> plan;
  for (const zip::Entry* e : payload().InstallOrder()) {
    auto path = EntryPath(folder, e->name);
    if (!path) return Fail(path.error());
    plan.emplace_back(e, std::move(*path));
  }
  // This has to stay ahead of removeLeftovers, the first step that changes the folder.
  if (auto r = payload().Verify(); !r) return r;
  removeLeftovers(folder);

  const uint64_t total = payload().TotalBytes();
  uint64_t done = 0;
  for (const auto& [e, path] : plan) {
    std::string_view name = e->name;
    if (name.ends_with('/') || name.ends_with('\\')) {
      if (auto r = fs::MakeDirs(path); !r) return r;
      continue;
    }
    // An archive may hold a file without an entry for its folder.
    if (auto r = fs::MakeDirs(path.parent_path()); !r) return r;
    if (auto r = writeWithRetries(*e, path); !r) return r;
    done += e->size;
    if (progress) progress(done, total);
  }
  return {};
}

}  // namespace orlix::installer
