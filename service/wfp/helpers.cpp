/*
 * Prefixes system errors with the source position passed in, or with a fixed text when file name
 * or line is missing.
 */
#include "service/wfp/helpers.h"

#include "common/format.h"

namespace orlix::wfp {

Error WrapErr(Error err, std::source_location where) {
  if (!err.SysCode()) return err;
  const char* file = where.file_name();
  if (file == nullptr || *file == '\0' || where.line() == 0)
    return Errorf("Firewall error at unknown location: %w", err);
  return Errorf("Firewall error at %s:%d: %w", file, where.line(), err);
}

}  // namespace orlix::wfp
