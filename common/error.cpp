/*
 * Builds chains of errors and searches them. Each search starts at the outermost error and follows
 * Cause() until it finds a match or the chain ends.
 */
#include "common/error.h"

namespace orlix {

Error Error::Wrapping(std::string text, const Error& cause) {
  Error e(std::move(text));
  // The cause is copied, so the new error does not depend on the caller's object; deeper causes
  // are shared through their pointers.
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

Error Error::Prefixed(std::string_view prefix) const {
  return Wrapping(std::string(prefix) + text_, *this);
}

std::optional<long> FindSysCode(const Error& e) {
  for (const Error* cur = &e; cur != nullptr; cur = cur->Cause()) {
    if (cur->SysCode()) return cur->SysCode();
  }
  return std::nullopt;
}

bool HasSysCode(const Error& e, long code) {
  for (const Error* cur = &e; cur != nullptr; cur = cur->Cause()) {
    if (cur->SysCode() == code) return true;
  }
  return false;
}

std::string FindKind(const Error& e) {
  for (const Error* cur = &e; cur != nullptr; cur = cur->Cause()) {
    if (!cur->Kind().empty()) return cur->Kind();
  }
  return "";
}

}  // namespace orlix
