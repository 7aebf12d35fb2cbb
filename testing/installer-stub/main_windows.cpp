/*
 * Narrows the wide arguments for RecordArguments, whose result becomes the exit code.
 */
#include "common/win/wide.h"
#include "testing/installer-stub/record.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(orlix::win::Narrow(argv[i]));
  return orlix::testing::RecordArguments(args);
}
