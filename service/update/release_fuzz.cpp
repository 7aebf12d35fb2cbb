// Release lists come from outside: whatever they hold, Pick must neither
// crash nor choose an installer that breaks one of its rules.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/update/release.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  orlix::update::Settings settings;
  for (const char* current : {"1.0.1", "1.0.1-beta"}) {
    auto r = orlix::update::Pick(text, current, settings);
    if (r && *r) {
      const auto& rel = **r;
      if (rel.SHA256.size() != 64 || !rel.URL.starts_with(settings.DownloadPrefix()) ||
          !orlix::update::InstallerVersion("ORLIX.net-Setup-" + rel.Version + ".exe")) {
        __builtin_trap();
      }
      if (std::string_view(current).find('-') == std::string_view::npos && rel.Version.find('-') != std::string::npos) {
        __builtin_trap();
      }
    }
    orlix::update::Compare(text.substr(0, size / 2), text.substr(size / 2));
  }
  return 0;
}
