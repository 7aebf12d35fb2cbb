#pragma once
// A stand-in for the installer in tests of whoever starts it: it writes the
// arguments it was started with (its own name first) as a JSON list to the
// file named by the environment variable ORLIX_STUB_RECORD, and exits.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orlix::testing {

inline constexpr char kStubRecordVariable[] = "ORLIX_STUB_RECORD";

int RecordArguments(const std::vector<std::string>& args);

// For the test that started the stand-in: waits up to 10 s for its record and
// returns the arguments, or nothing when it never ran. The poll is for a
// successful read, not for the file: Windows refuses to open it for a moment
// after it appears, while the stand-in's renaming handle is still open.
std::optional<std::vector<std::string>> WaitForRecordedArguments(const std::filesystem::path& record);

}  // namespace orlix::testing
