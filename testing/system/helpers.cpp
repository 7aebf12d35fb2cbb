/*
 * Sets and restores environment variables for a test and reads or writes whole files as raw bytes.
 */
#include "testing/system/helpers.h"

#include <fstream>
#include <sstream>

namespace orlix::systemtest {

// saved_ is read through name_, so name_ must stay declared before saved_; both are set before
// SetEnv changes the value.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)), saved_(GetEnv(name_)) {
  SetEnv(name_, value);
}

ScopedEnv::~ScopedEnv() { SetEnv(name_, saved_); }

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace orlix::systemtest
