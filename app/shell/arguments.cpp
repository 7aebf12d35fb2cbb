#include "app/shell/arguments.h"

#include <algorithm>

#include "common/format.h"
#include "common/fs.h"
#include "common/strings.h"

namespace orlix::shell {

namespace {

// Nothing of the browser's own may reach the network: every background
// service that would try is off, and whatever still tries goes to a proxy
// on loopback that is not there. (The switch that maps every name to none
// would do as well, but the browser then shows a security warning bar in
// the window.)
constexpr const char* kOwnArgs[] = {
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-quic",
    "--disable-default-apps",
    "--disable-breakpad",
    "--disable-client-side-phishing-detection",
    "--disable-domain-reliability",
    "--disable-gpu",
    "--disable-pinch",
    "--force-dark-mode",
    "--password-store=basic",
    "--proxy-server=socks5://127.0.0.1:1",
    "--proxy-bypass-list=<-loopback>",
};

// Switches that make the browser show a warning bar in the window, and the
// disabled features that have the same effect without it.
struct Replaced {
  std::string_view arg;
  const char* features[2];
};
constexpr Replaced kWarned[] = {
    {"--disable-site-isolation-trials", {"IsolateOrigins", "site-per-process"}},
};

constexpr const char* kOwnDisabledFeatures[] = {
    "Translate",
    "MediaRouter",
    "DialMediaRouteProvider",
    "OptimizationHints",
    "AutofillServerCommunication",
    "CertificateTransparencyComponentUpdater",
    "InterestFeedContentSuggestions",
};

void AddOnce(std::vector<std::string>& list, std::string_view item) {
  if (item.empty() || std::find(list.begin(), list.end(), item) != list.end()) return;
  list.emplace_back(item);
}

}  // namespace

std::vector<std::string> BrowserArgs(const Options& options, std::string_view extra_args,
                                     std::string_view extra_disabled) {
  std::vector<std::string> args{
      std::string("--app=") + kStartPage,
      "--user-data-dir=" + fs::ToUtf8(options.userData),
      Sprintf("--window-size=%d,%d", options.width, options.height),
  };
  for (const char* a : kOwnArgs) args.emplace_back(a);
  std::vector<std::string> disabled;
  auto add = [&](std::string_view a) {
    for (const auto& w : kWarned) {
      if (a == w.arg) {
        for (const char* f : w.features) AddOnce(disabled, f);
        return;
      }
    }
    args.emplace_back(a);
  };
  for (const auto& a : options.browserArgs) add(a);
  for (auto a : Fields(extra_args)) add(a);

  for (const char* f : kOwnDisabledFeatures) AddOnce(disabled, f);
  for (const auto& f : options.disabledFeatures) AddOnce(disabled, TrimSpace(f));
  for (size_t at = 0; at <= extra_disabled.size();) {
    size_t end = std::min(extra_disabled.find(',', at), extra_disabled.size());
    AddOnce(disabled, TrimSpace(extra_disabled.substr(at, end - at)));
    at = end + 1;
  }
  std::string joined;
  for (const auto& f : disabled) joined += (joined.empty() ? "" : ",") + f;
  args.push_back("--disable-features=" + joined);
  return args;
}

}  // namespace orlix::shell
