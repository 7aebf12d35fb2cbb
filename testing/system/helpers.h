#pragma once
// Small helpers of the local-state tests.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orlix::systemtest {

// An environment variable set (or removed) for one test and put back after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// The value now, for the code under test reads it the same way.
std::optional<std::string> GetEnv(const std::string& name);
void SetEnv(const std::string& name, const std::optional<std::string>& value);

// A whole file's bytes ("" when it cannot be read), and a file written whole.
std::string ReadAll(const std::filesystem::path& p);
void WriteAll(const std::filesystem::path& p, std::string_view bytes);

// The test child program beside the running test.
std::filesystem::path SystemChildExe();

}  // namespace orlix::systemtest
