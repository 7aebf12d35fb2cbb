#include <windows.h>

#include <string>

#include "common/win/error.h"
#include "service/svc/paths.h"

namespace orlix::svc {

Result<std::filesystem::path> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Fail(win::LastError("executable path"));
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace orlix::svc

namespace orlix::svc {
std::filesystem::path DefaultProgramData() { return L"C:\\ProgramData"; }
}  // namespace orlix::svc

#include <stdlib.h>

#include "common/win/wide.h"
#include "service/svc/build.h"

namespace orlix::svc {
void SetEnv(const char* name, const std::string& value) {
  _wputenv_s(win::Wide(name).c_str(), win::Wide(value).c_str());
}
}  // namespace orlix::svc
