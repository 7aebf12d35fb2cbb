/*
 * Builds an Error from a Windows code and the system's message.
 */
#include "common/win/error.h"
#include "service/wfp/helpers.h"

namespace orlix::wfp {

Error SysError(uint32_t code) { return Error(win::SystemMessage(code), static_cast<long>(code)); }

}  // namespace orlix::wfp
