#include "common/format.h"
#include "service/wfp/helpers.h"

namespace orlix::wfp {

// Linux has no message table for Windows codes; the simulated engine's codes
// get the Windows wording so that its errors read like the real ones.
Error SysError(uint32_t code) {
  struct Text {
    uint32_t code;
    const char* text;
  };
  static constexpr Text kTexts[] = {
      {6, "The handle is invalid"},
      {1319, "The specified group does not exist"},
      {1764, "The requested operation is not supported"},
      {0x80320004, "The layer does not exist"},
      {0x80320005, "The provider does not exist"},
      {0x80320007, "The sublayer does not exist"},
      {0x80320009, "The object already exists"},
      {0x8032000D, "The call must be made from within an explicit transaction"},
      {0x8032000E, "The call is not allowed from within an explicit transaction"},
      {0x80320023, "The displayData.name field cannot be null"},
      {0x80320026, "The match type is not compatible with the data type"},
      {0x80320027, "A value is of the wrong type"},
  };
  for (const auto& t : kTexts)
    if (t.code == code) return Error(t.text, static_cast<long>(code));
  return Error(Sprintf("Windows error 0x%08X", code), static_cast<long>(code));
}

}  // namespace orlix::wfp
