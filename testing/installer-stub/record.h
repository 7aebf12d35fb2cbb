#pragma once
// A stand-in for the installer in tests of whoever starts it: it writes the
// arguments it was started with (its own name first) as a JSON list to the
// file named by the environment variable ORLIX_STUB_RECORD, and exits.

#include <string>
#include <vector>

namespace orlix::testing {

inline constexpr char kStubRecordVariable[] = "ORLIX_STUB_RECORD";

int RecordArguments(const std::vector<std::string>& args);

}  // namespace orlix::testing
