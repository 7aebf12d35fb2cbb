/*
 * Takes the random key from the system's RPC generator and also accepts one that is unique only
 * locally.
 */
#include <windows.h>
#include <rpc.h>

#include <bit>

#include "service/wfp/helpers.h"
#include "service/wfp/rules.h"

namespace orlix::wfp {

Result<Guid> NewGuid() {
  UUID u;
  RPC_STATUS rc = UuidCreate(&u);
  if (rc != RPC_S_OK && rc != RPC_S_UUID_LOCAL_ONLY) return Fail(SysError(static_cast<uint32_t>(rc)));
  return std::bit_cast<Guid>(u);
}

}  // namespace orlix::wfp
