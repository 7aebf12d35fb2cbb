/*
 * Turns a GitHub release list into at most one installer to update to. Pick decodes the JSON into
 * the gh records, runs the assets through a chain of checks on publisher, file name, digest and
 * address, and keeps the highest version as ordered by Compare. The version comes from
 * InstallerVersion, that is from the asset's file name; the release tag plays no part in the
 * choice. The helpers work on views into the caller's text, and what is returned is copied into
 * owned strings, so no state remains between calls.
 */
#include "service/update/release.h"

#include <charconv>
#include <vector>

#include "common/format.h"
#include "common/json.h"
#include "common/strings.h"

namespace orlix::update {
// Not anonymous: the record writers below are declared and never defined.
namespace gh {

struct ghUser {
  std::string Login;
};
struct ghAsset {
  ghUser Uploader;
  std::string Name;
  std::string URL;
  int64_t Size = 0;
  std::string Digest;
};
struct ghRelease {
  std::string Tag;
  std::string Body;
  ghUser Author;
  bool Draft = false;
  bool Prerelease = false;
  std::vector<std::optional<ghAsset>> Assets;  // a null entry is skipped, as no asset
};

// Release lists are only read; the writers exist only as declarations that
// make these records readable by json::DecodeText.
json::Value ToJson(const ghUser& u);
json::Value ToJson(const ghAsset& a);
json::Value ToJson(const ghRelease& r);

Result<void> FromJson(const json::Value& v, ghUser& u) { return json::ObjectReader(v).Get("login", u.Login).Finish(); }
Result<void> FromJson(const json::Value& v, ghAsset& a) {
  return json::ObjectReader(v)
      .Get("uploader", a.Uploader)
      .Get("name", a.Name)
      .Get("browser_download_url", a.URL)
      .Get("size", a.Size)
      .Get("digest", a.Digest)
      .Finish();
}
// Null or absent fields leave the defaults above, which the checks in Pick then reject, while a
// value of the wrong type fails the decoding of the whole list.
Result<void> FromJson(const json::Value& v, ghRelease& r) {
  return json::ObjectReader(v)
      .Get("tag_name", r.Tag)
      .Get("body", r.Body)
      .Get("author", r.Author)
      .Get("draft", r.Draft)
      .Get("prerelease", r.Prerelease)
      .Get("assets", r.Assets)
      .Finish();
}

}  // namespace gh

namespace {

using gh::ghRelease;
using gh::ghAsset;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Empty is not numeric, which is how InstallerVersion refuses "1..3".
bool IsNumeric(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!IsDigit(c)) return false;
  return true;
}

// A core component as a decimal integer; what does not parse counts as 0.
int64_t ComponentValue(std::string_view s) {
  // from_chars accepts a minus sign but no plus, so a plus is dropped by hand: "+5" reads as 5.
  if (s.starts_with('+')) s.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole component must be consumed: "3x" gives 0, not 3, and so does a number too large for
  // int64_t.
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return 0;
  return v;
}

// Gives at least one element, and keeps empty ones: "" yields one empty view and "a..b" yields
// three. The views point into `s`, which must outlive them.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  for (;;) {
    size_t next = s.find(sep, pos);
    out.push_back(s.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
    if (next == std::string_view::npos) return out;
    pos = next + 1;
  }
}

// Numeric identifiers of any length, without overflowing.
int CompareNumeric(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
  while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
  // With leading zeros gone, the longer number is the larger: "10" beats "9" on length alone. At
  // equal length, text order is numeric order.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// string_view::compare promises only the sign of its result; Compare promises exactly -1, 0 or 1.
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// True for an empty string too, so Pick checks the length first.
bool IsLowerHex(std::string_view s) {
  for (char c : s)
    if (!(IsDigit(c) || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Under the download prefix, and staying there: no way back up the path.
bool UnderPrefix(std::string_view url, std::string_view prefix) {
  // The prefix continues with a slash after the repository name, so a repository whose name merely
  // begins the same does not match.
  if (!url.starts_with(prefix)) return false;
  // Lower case lets one spelling of each escape below cover both, such as "%2E" and "%2e".
  std::string rest = ToLower(url.substr(prefix.size()));
  for (std::string_view bad : {"..", "\\", "%2e", "%2f", "%5c", "?", "#"})
    if (rest.find(bad) != std::string::npos) return false;
  // The bare prefix names no file.
  return !rest.empty();
}

// GitHub logins do not distinguish case.
bool SameLogin(std::string_view a, std::string_view b) { return ToLower(a) == ToLower(b); }

}  // namespace

int Compare(std::string_view a, std::string_view b) {
  if (a.starts_with('v')) a.remove_prefix(1);
  if (b.starts_with('v')) b.remove_prefix(1);
  size_t da = a.find('-'), db = b.find('-');
  // Without a dash, `da` is npos and substr takes the whole string. Only the first dash splits, so
  // "1.2.3-a-b" has the pre-release part "a-b".
  std::string_view core_a = a.substr(0, da), core_b = b.substr(0, db);
  std::string_view pre_a = da == std::string_view::npos ? std::string_view() : a.substr(da + 1);
  std::string_view pre_b = db == std::string_view::npos ? std::string_view() : b.substr(db + 1);
  auto ca = Split(core_a, '.'), cb = Split(core_b, '.');
  for (size_t i = 0; i < 3; ++i) {
    int64_t x = i < ca.size() ? ComponentValue(ca[i]) : 0;
    int64_t y = i < cb.size() ? ComponentValue(cb[i]) : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  if (pre_a.empty() && pre_b.empty()) return 0;
  // With equal cores, the pre-release is the older one: "1.2.3-rc.1" comes before "1.2.3".
  if (pre_a.empty()) return 1;
  if (pre_b.empty()) return -1;
  auto ia = Split(pre_a, '.'), ib = Split(pre_b, '.');
  for (size_t i = 0; i < ia.size() && i < ib.size(); ++i) {
    bool na = IsNumeric(ia[i]), nb = IsNumeric(ib[i]);
    int c = 0;
    if (na && nb) {
      c = CompareNumeric(ia[i], ib[i]);
    } else if (na != nb) {
      // A numeric identifier ranks below one with letters: "1.2.3-1" is older than "1.2.3-alpha".
      c = na ? -1 : 1;
    } else {
      c = Sign(ia[i].compare(ib[i]));
    }
    if (c != 0) return c;
  }
  // All shared identifiers are equal, so the longer list is newer: "a.b" follows "a".
  if (ia.size() != ib.size()) return ia.size() < ib.size() ? -1 : 1;
  return 0;
}

// The whole-name pattern ^ORLIX\.net-Setup-(\d+\.\d+\.\d+(?:-[0-9A-Za-z.]+)?)\.exe$,
// matched by hand: names come from outside and a backtracking regex engine
// is no place for them.
std::optional<std::string> InstallerVersion(std::string_view name) {
  constexpr std::string_view kPrefix = "ORLIX.net-Setup-", kSuffix = ".exe";
  // The length check keeps the size_t subtraction below from wrapping, whatever the two constants
  // are.
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix) || name.size() < kPrefix.size() + kSuffix.size()) {
    return std::nullopt;
  }
  std::string_view v = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  size_t dash = v.find('-');
  std::string_view core = v.substr(0, dash);
  auto parts = Split(core, '.');
  if (parts.size() != 3) return std::nullopt;
  for (auto p : parts)
    if (!IsNumeric(p)) return std::nullopt;
  if (dash != std::string_view::npos) {
    std::string_view pre = v.substr(dash + 1);
    // A dash must be followed by something, and a second dash is not among the allowed characters,
    // so "1.2.3-" and "1.2.3-beta-1" are both refused.
    if (pre.empty()) return std::nullopt;
    for (char c : pre) {
      bool ok = IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.';
      if (!ok) return std::nullopt;
    }
  }
  return std::string(v);
}

// `current` only decides whether pre-releases are allowed. The result may be older than it or
// equal to it, so the caller must still Compare the two before updating.
Result<std::optional<Release>> Pick(std::string_view list, std::string_view current, const Settings& settings) {
  std::vector<std::optional<ghRelease>> releases;
  if (auto r = json::DecodeText(list, releases); !r) return Fail(Errorf("release list: %w", r.error()));
  const bool allow_pre = current.find('-') != std::string_view::npos;
  const std::string prefix = settings.DownloadPrefix();
  std::optional<Release> best;
  for (const auto& entry : releases) {
    if (!entry) continue;
    const ghRelease& rel = *entry;
    if (rel.Draft || !SameLogin(rel.Author.Login, settings.publisher_login)) continue;
    for (const auto& asset : rel.Assets) {
      if (!asset) continue;
      const ghAsset& a = *asset;
      auto version = InstallerVersion(a.Name);
      if (!version) continue;
      if (!SameLogin(a.Uploader.Login, settings.publisher_login)) continue;
      // The dash in the file name's version decides this, not the release's Prerelease flag.
      if (version->find('-') != std::string::npos && !allow_pre) continue;
      if (!a.Digest.starts_with("sha256:")) continue;
      // 7 is the length of "sha256:". Lowering the case first lets an upper-case digest pass the
      // hex check and gives Release its promised form.
      std::string digest = ToLower(std::string_view(a.Digest).substr(7));
      // A digest that is not hex could never match a download.
      if (digest.size() != 64 || !IsLowerHex(digest)) continue;
      if (!UnderPrefix(a.URL, prefix)) continue;
      // An equal version does not replace the candidate, so the earlier one in the list stays.
      if (best && Compare(*version, best->Version) <= 0) continue;
      best = Release{.Version = *version,
                     .Notes = std::string(TrimSpace(rel.Body)),
                     .URL = a.URL,
                     .Size = a.Size,
                     .SHA256 = std::move(digest)};
    }
  }
  return best;
}

}  // namespace orlix::update
