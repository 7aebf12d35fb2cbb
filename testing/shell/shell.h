#pragma once
// Test support on Linux: runs a command through the shell and returns its
// exit status with what it wrote to standard output and error, for tests
// that check our output with real tools (curl, unzip, zip).

#include <stdio.h>

#include <string>
#include <utility>

namespace orlix::testing {

inline std::pair<int, std::string> Shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return {-1, ""};
  char buf[4096];
  size_t n;
  while ((n = ::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  return {::pclose(p), out};
}

}  // namespace orlix::testing
