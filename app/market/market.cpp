/*
 * Sends casino, market and shop requests through api::API and parses each body in rawAnswer, where
 * a failed request keeps its own error and an unreadable body becomes BadAnswer. Shop arguments
 * are checked before anything is sent. Pictures take another path: the ids are checked, then the
 * disk is tried, and only a miss asks the backend, whose answer must look like WebP before it is
 * stored and returned.
 */
#include "app/market/market.h"

#include <system_error>

#include "common/crypto/encoding.h"
#include "common/format.h"
#include "common/fs.h"

namespace orlix::market {

Result<json::Value> rawAnswer(const Result<std::string>& body) {
  if (!body) return Fail(body.error());
  auto v = json::Parse(*body);
  if (!v) return Fail(api::BadAnswer());
  return std::move(*v);
}

Result<json::Value> CasinoState(api::API& api, const api::Session& s) { return rawAnswer(api.CasinoState(s)); }

Result<json::Value> CasinoSpin(api::API& api, const api::Session& s, int64_t stake) {
  return rawAnswer(api.CasinoSpin(s, stake));
}

Result<json::Value> CatMarket(api::API& api) { return rawAnswer(api.CatMarket()); }

Result<json::Value> CatShop(api::API& api, const api::Session& s, std::string_view action,
                            const std::optional<std::string>& skin, const std::optional<std::string>& box,
                            std::optional<int64_t> hours) {
  const bool trade = action == "buy" || action == "sell";
  const bool open = action == "open";
  // The match is exact, so "BUY" is refused too.
  if (!trade && !open && action != "state") return Fail("unknown action");
  // An absent skin, box or price is never sent as an empty one: the backend
  // would act on it.
  if (trade && !skin) return Fail(Errorf("%s: no skin given", action));
  if (open && !box) return Fail("open: no box given");
  if ((trade || open) && !hours) return Fail(Errorf("%s: no expected hours given", action));
  // Only values the action has no use for can still be absent here, so "" and 0 never stand in for
  // a needed one.
  return rawAnswer(api.CatShop(s, action, skin.value_or(""), box.value_or(""), hours.value_or(0)));
}

// Neither slash is allowed, so an id cannot lead out of the cache folder: ".." with version "1"
// gives the plain file name ".._1.webp".
bool validPictureId(std::string_view id) {
  if (id.empty() || id.size() > 32) return false;
  for (char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

namespace {

bool IsWebP(const api::Answer& a) {
  const std::string& b = a.body;
  // The length is tested before the tags are compared: 4 bytes "RIFF", 4 bytes left unchecked, 4
  // bytes "WEBP".
  return a.status == 200 && b.size() >= 12 && b.size() <= kMaxPicture && b.compare(0, 4, "RIFF") == 0 &&
         b.compare(8, 4, "WEBP") == 0;
}

std::string DataUrl(std::string_view picture) {
  return "data:image/webp;base64," + crypto::Base64Encode(crypto::AsBytes(picture));
}

// Failures are left unreported: the picture is shown all the same and is
// fetched again next time.
void Store(const std::filesystem::path& dir, const std::filesystem::path& file, std::string_view picture) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    if (!fs::MakeDirs(dir)) return;
    // Set only on a folder just made; one that already exists keeps its permissions.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  }
  (void)fs::WriteFileAtomic(file, picture);
}

}  // namespace

Result<std::string> Pictures::CatArt(api::API& api, std::string_view id, std::string_view version) {
  if (!validPictureId(id) || !validPictureId(version)) return Fail("bad id");
  const std::filesystem::path file = dir_ / fs::FromUtf8(Sprintf("%s_%s.webp", id, version));
  // What was stored is trusted; a file larger than any picture was not ours.
  if (auto cached = fs::ReadFile(file, kMaxPicture)) return DataUrl(*cached);
  auto got = api.CatPicture(id, version);
  if (!got) return Fail(got.error());
  if (!IsWebP(*got)) return Fail("no picture");
  Store(dir_, file, got->body);
  return DataUrl(got->body);
}

}  // namespace orlix::market
