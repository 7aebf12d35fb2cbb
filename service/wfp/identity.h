#pragma once
// Who the running service is, as the filter set needs it: the executable the
// service permits are bound to and the security descriptor that limits them
// to the service's own SID.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"

namespace orlix::wfp {

class Identity {
 public:
  virtual ~Identity() = default;
  // Full path of the running executable.
  virtual Result<std::string> ExecutablePath() = 0;
  // Self-relative security descriptor whose DACL grants FWP_ACTRL_MATCH_FILTER
  // to the service SID of the process token, or to the token user when the
  // token has no service SID (that fallback is logged).
  virtual Result<std::vector<uint8_t>> ServiceSecurityDescriptor() = 0;
};

// One group of a process token: the binary SID and its attributes.
struct TokenGroup {
  std::vector<uint8_t> sid;
  uint32_t attributes = 0;
};

// SE_GROUP_ENABLED | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_OWNER
inline constexpr uint32_t kServiceSidAttributes = 0x2 | 0x4 | 0x8;

// A well-formed SID of the NT authority (5) with at least six
// sub-authorities, the first being SECURITY_SERVICE_ID_BASE_RID (80).
bool IsServiceSid(std::span<const uint8_t> sid);
// The index of the first group with exactly kServiceSidAttributes and a
// service SID.
std::optional<size_t> FindServiceSid(std::span<const TokenGroup> groups);

// The log line written when the token user stands in for the service SID.
inline constexpr const char* kUserSidFallbackLog = "WFP: no service SID in token, using process user SID";

}  // namespace orlix::wfp
