#pragma once
// The cat market and the casino: the page's requests relayed to the backend
// with the session's identity, the backend's answers handed back as JSON,
// and the market's pictures cached on disk.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/api/api.h"
#include "common/error.h"
#include "common/json.h"

namespace orlix::market {

// The largest picture the market may send.
inline constexpr size_t kMaxPicture = 2'000'000;

// The backend's answer body as the JSON value the page receives; a body
// that is not JSON is an error, since the page could not read it either.
Result<json::Value> rawAnswer(const Result<std::string>& body);

Result<json::Value> CasinoState(api::API& api, const api::Session& s);
Result<json::Value> CasinoSpin(api::API& api, const api::Session& s, int64_t stake);
Result<json::Value> CatMarket(api::API& api);

// `action` is "buy", "sell", "open" or "state"; buying and selling name a
// skin and opening a box, each with the hours the page expects to pay or
// get. What an action does not use may be absent.
Result<json::Value> CatShop(api::API& api, const api::Session& s, std::string_view action,
                            const std::optional<std::string>& skin, const std::optional<std::string>& box,
                            std::optional<int64_t> hours);

// 1 to 32 ASCII letters, digits, "_", "." or "-".
bool validPictureId(std::string_view id);

// The market's pictures, one file per id and version in `dir` (made with
// owner-only access when first needed), fetched from the backend once.
class Pictures {
 public:
  explicit Pictures(std::filesystem::path dir) : dir_(std::move(dir)) {}
  // The picture as a "data:image/webp;base64," URL.
  Result<std::string> CatArt(api::API& api, std::string_view id, std::string_view version);

 private:
  std::filesystem::path dir_;
};

}  // namespace orlix::market
