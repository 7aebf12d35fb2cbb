#pragma once
// Answers for the requests the browser pauses: the carried files on the
// page's own origin, nothing anywhere else.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/shell/asset.h"
#include "common/json.h"

namespace orlix::shell {

struct AssetReply {
  int status = 200;
  std::string_view mime;
  std::string_view body;
};

// The reply for `url`; none when the request must fail (any other origin).
std::optional<AssetReply> ReplyFor(std::span<const Asset> assets, std::string_view url, std::string_view method);

// The parameters of Fetch.fulfillRequest for `reply`.
json::Value FulfilParams(std::string_view request_id, const AssetReply& reply);

}  // namespace orlix::shell
