/*
 * Maps zip entry names to paths below the install folder and gives access to the entries'
 * contents. EntryPath judges a name element by element, and refuses the whole name if one element
 * is bad. Payload::Open lists the entries once; after that the object holds only this list and a
 * view of the archive bytes, which Read and, through it, Verify decompress from.
 */
#include "installer/payload.h"

#include <algorithm>
#include <array>

#include "common/fs.h"
#include "common/strings.h"

namespace orlix::installer {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Names that Windows opens as devices in any folder, extension or not.
bool IsDeviceName(std::string_view element) {
  // Only the part before the first dot counts: "con.txt" is cut to "con".
  std::string base = ToLower(element.substr(0, element.find('.')));
  static constexpr std::array<std::string_view, 6> kPlain = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  if (std::find(kPlain.begin(), kPlain.end(), base) != kPlain.end()) return true;
  // The exact length keeps "COM10" an ordinary name: "com10" has five characters.
  if (base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] >= '0' && base[3] <= '9')
    return true;
  // COM¹ COM² COM³ LPT¹ ... count as devices too (superscript digits in UTF-8).
  if ((base.starts_with("com") || base.starts_with("lpt")) &&
      (base.substr(3) == "\xc2\xb9" || base.substr(3) == "\xc2\xb2" || base.substr(3) == "\xc2\xb3"))
    return true;
  return false;
}

bool IsPlainElement(std::string_view e) {
  if (e.empty() || e == "." || e == "..") return false;
  if (e.back() == '.' || e.back() == ' ') return false;
  for (char c : e) {
    // Without the cast, a signed char would make UTF-8 bytes of 0x80 and up negative, and names in
    // Cyrillic would be refused.
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos) return false;
  }
  return !IsDeviceName(e);
}

Error BadPath() { return Error("bad payload path"); }

}  // namespace

bool IsDriver(std::string_view path) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view ext = path.substr(dot);
  // The last dot may sit in a folder name: "a.sys/readme.txt" gives ".sys/readme.txt", which is no
  // extension.
  if (ext.find_first_of("\\/") != std::string_view::npos) return false;
  return ToLower(ext) == ".sys";
}

Result<std::filesystem::path> EntryPath(const std::filesystem::path& folder, std::string_view name) {
  // The empty test must come first, since front() and back() need at least one character.
  if (name.empty() || IsSeparator(name.front())) return Fail(BadPath());
  bool is_folder = IsSeparator(name.back());
  // Only one trailing separator is dropped, so "a/b//" still ends in an empty element and fails.
  std::string_view rest = is_folder ? name.substr(0, name.size() - 1) : name;
  std::filesystem::path out = folder;
  size_t at = 0;
  while (true) {
    size_t end = rest.find_first_of("\\/", at);
    // Doubled separators give an empty element: in "a//b" the second round has at = 2 and end = 2.
    std::string_view e = rest.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (!IsPlainElement(e)) return Fail(BadPath());
    out /= fs::FromUtf8(e);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  // The elements above cannot climb out; this states the promise itself.
  std::string base = fs::ToUtf8(folder.lexically_normal());
  // The closing separator keeps a sibling such as "ORLIX.net2" from matching the prefix
  // "ORLIX.net".
  if (base.empty() || !IsSeparator(base.back())) base += static_cast<char>(std::filesystem::path::preferred_separator);
  if (!fs::ToUtf8(out.lexically_normal()).starts_with(base)) return Fail(BadPath());
  return out;
}

Result<Payload> Payload::Open(std::string_view archive) {
  auto entries = zip::List(archive);
  if (!entries) return Fail(entries.error().Prefixed("payload: "));
  return Payload(archive, std::move(*entries));
}

std::vector<const zip::Entry*> Payload::InstallOrder() const {
  std::vector<const zip::Entry*> order;
  // The pointers refer to this payload's own list, so they must not be used after it is destroyed.
  for (const auto& e : entries_) order.push_back(&e);
  std::stable_partition(order.begin(), order.end(), [](const zip::Entry* e) { return IsDriver(e->name); });
  return order;
}

uint64_t Payload::TotalBytes() const {
  uint64_t total = 0;
  for (const auto& e : entries_) total += e.size;
  return total;
}

Result<void> Payload::Read(const zip::Entry& entry, const zip::Sink& sink) const {
  return zip::Extract(archive_, entry, sink);
}

Result<void> Payload::Verify() const {
  for (const auto& e : entries_) {
    // The sink drops the data and reports success, so a failure here comes from the extraction
    // itself.
    if (auto r = Read(e, [](std::string_view) -> Result<void> { return {}; }); !r) {
      return Fail(r.error().Prefixed("payload: "));
    }
  }
  return {};
}

}  // namespace orlix::installer
