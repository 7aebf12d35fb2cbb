/*
 * Works on Windows paths as text: SplitRoot cuts off the drive or share, Elements resolves the
 * rest into names, and the public functions put the two together again or judge them. Only
 * IsProductFolder looks at the disk, and only after MayRemove has accepted the text. Elements
 * returns views into the path it was given, so that path must outlive them.
 */
#include "installer/folder.h"

#include <filesystem>
#include <vector>

#include "common/fs.h"

#include "common/strings.h"
#include "installer/names.h"

namespace orlix::installer {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "C:" / "\\server\share" / "\" / "", and the rest of the path after it.
std::pair<std::string, std::string_view> SplitRoot(std::string_view p) {
  // "C:\a" splits into "C:\" and "a", but "C:a" into "C:" and "a": without the separator the path
  // is relative to the drive's current folder, and the root keeps that difference.
  if (p.size() >= 2 && IsDriveLetter(p[0]) && p[1] == ':') {
    bool rooted = p.size() > 2 && IsSeparator(p[2]);
    return {std::string(p.substr(0, 2)) + (rooted ? "\\" : ""), p.substr(rooted ? 3 : 2)};
  }
  if (p.size() >= 2 && IsSeparator(p[0]) && IsSeparator(p[1])) {
    // \\server\share: both elements belong to the root.
    size_t at = 2;
    std::string root = "\\\\";
    // Takes the server, then the share: "\\srv\data\x" gives the root "\\srv\data\" and the rest
    // "\x". Elements later skips the empty name before that separator.
    for (int part = 0; part < 2; ++part) {
      while (at < p.size() && IsSeparator(p[at])) ++at;
      size_t end = at;
      while (end < p.size() && !IsSeparator(p[end])) ++end;
      if (part == 1) root += '\\';
      root += p.substr(at, end - at);
      at = end;
    }
    return {root + "\\", p.substr(at)};
  }
  if (!p.empty() && IsSeparator(p[0])) return {"\\", p.substr(1)};
  return {"", p};
}

std::vector<std::string_view> Elements(std::string_view rest) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at <= rest.size()) {
    size_t end = at;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    std::string_view e = rest.substr(at, end - at);
    // ".." drops the name before it and does nothing at the root, so "a\b\..\c" gives a, c and
    // "..\a" gives a.
    if (e == "..") {
      if (!out.empty()) out.pop_back();
    } else if (!e.empty() && e != ".") {
      out.push_back(e);
    }
    at = end + 1;
  }
  return out;
}

std::string LastElement(std::string_view path) {
  auto [root, rest] = SplitRoot(path);
  auto elems = Elements(rest);
  return elems.empty() ? std::string() : std::string(elems.back());
}

bool EqualFold(std::string_view a, std::string_view b) { return ToLower(a) == ToLower(b); }

}  // namespace

std::string CleanPath(std::string_view path) {
  auto [root, rest] = SplitRoot(path);
  std::string out = root;
  for (std::string_view e : Elements(rest)) {
    // No separator goes after a bare "C:", since "C:a" would become "C:\a", a different place.
    if (!out.empty() && out.back() != '\\' && !(out.size() == 2 && out[1] == ':')) out += '\\';
    out += e;
  }
  // A share root keeps no trailing separator, a drive root keeps it.
  if (out.size() > 3 && out.back() == '\\') out.pop_back();
  return out;
}

std::string JoinDir(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && !IsSeparator(out.back())) out += '\\';
  out += name;
  return out;
}

std::string DefaultDir(std::string_view program_w6432, std::string_view program_files) {
  std::string_view base = !program_w6432.empty() ? program_w6432 : program_files;
  if (base.empty()) base = "C:\\Program Files";
  return JoinDir(base, kProduct);
}

std::string ChosenDir(std::string_view chosen) {
  // Cleaned before the name is compared, so a trailing separator or ".." cannot hide the last
  // element.
  std::string dir = CleanPath(chosen);
  if (EqualFold(LastElement(dir), kProduct)) return dir;
  return JoinDir(dir, kProduct);
}

std::string ParentDir(std::string_view dir) {
  auto [root, rest] = SplitRoot(dir);
  auto elems = Elements(rest);
  if (!elems.empty()) elems.pop_back();
  std::string out = root;
  for (std::string_view e : elems) out = JoinDir(out, e);
  return CleanPath(out);
}

bool SamePath(std::string_view a, std::string_view b) { return EqualFold(CleanPath(a), CleanPath(b)); }

bool MayRemove(std::string_view dir) {
  if (dir.find_first_of("\"%") != std::string_view::npos) return false;
  for (char c : dir) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  auto [root, rest] = SplitRoot(dir);
  // Three characters can only be "C:\"; "C:" has two and "\" one, and both depend on a current
  // folder or drive.
  bool full = root.size() == 3 || root.starts_with("\\\\");
  if (!full) return false;
  // Every ".." is resolved first, so "C:\x\ORLIX.net\.." is C:\x.
  auto elems = Elements(rest);
  return !elems.empty() && EqualFold(elems.back(), kProduct);
}

bool IsProductFolder(const std::string& dir) {
  if (!MayRemove(dir)) return false;
  std::error_code ec;
  // With an error code passed in, a file that cannot be examined counts as absent instead of
  // throwing.
  auto holds = [&](const char* name) { return std::filesystem::is_regular_file(fs::FromUtf8(JoinDir(dir, name)), ec); };
  return holds(kUninstaller) || holds(kServiceExe);
}

}  // namespace orlix::installer
