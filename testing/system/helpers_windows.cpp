/*
 * Reads and changes the Windows process environment, converting between narrow and wide strings,
 * and finds the child program beside the test.
 */
#include <windows.h>

#include "common/win/wide.h"
#include "testing/system/helpers.h"
#include "testing/spine/spine.h"

namespace orlix::systemtest {

std::optional<std::string> GetEnv(const std::string& name) {
  std::wstring wname = win::Wide(name);
  // The size asked for here counts the closing zero, the second call's result does not: "abc"
  // gives 4, then 3.
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring buf(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  buf.resize(n);
  return win::Narrow(buf);
}

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
  SetEnvironmentVariableW(win::Wide(name).c_str(), value ? win::Wide(*value).c_str() : nullptr);
}

std::filesystem::path SystemChildExe() { return spine::TestProgramDir() / "system_child.exe"; }

}  // namespace orlix::systemtest
