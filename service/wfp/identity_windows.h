#pragma once
// The running process as the filter set sees it, read from its token.

#include "service/wfp/identity.h"

namespace orlix::wfp {

class ProcessIdentity final : public Identity {
 public:
  Result<std::string> ExecutablePath() override;
  Result<std::vector<uint8_t>> ServiceSecurityDescriptor() override;
};

}  // namespace orlix::wfp
