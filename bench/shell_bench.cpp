// Browser start to first paint of the window's page: from the moment the
// shell starts the browser to the page's first contentful paint, once with a
// new profile (cold) and then warm. Linux, Debian's Chromium; headless
// unless DISPLAY is set (then a real window, as under Xvfb).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app/shell/shell.h"
#include "testing/spine/spine.h"

namespace shell = orlix::shell;
using orlix::json::Value;

namespace {

constexpr std::string_view kPage = R"(<!doctype html><html><head><meta charset="utf-8">
<style>body{background:#0c0a12;color:#ece8f6;font:16px sans-serif}</style></head>
<body><h1>ORLIX.net</h1><script>
new PerformanceObserver(list => {
  for (const e of list.getEntries()) {
    if (e.name === 'first-contentful-paint')
      window.__orlix(JSON.stringify({id: 1, method: 'Painted', args: [performance.timeOrigin + e.startTime]}));
  }
}).observe({type: 'paint', buffered: true});
</script></body></html>)";

const shell::Asset kAssets[] = {{"index.html", "text/html; charset=utf-8", kPage}};

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Milliseconds from the start to the first paint.
double Once(const std::filesystem::path& profile) {
  shell::Context* ctx = nullptr;
  double painted = 0;
  shell::Options o;
  o.width = 1180;
  o.height = 760;
  o.assets = kAssets;
  o.userData = profile;
  o.browser = "/usr/bin/chromium";
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') o.browserArgs = {"--headless=new"};
  o.onStartup = [&](shell::Context& c) { ctx = &c; };
  o.bind = [&](std::string_view method, const Value& args) -> shell::Answer {
    if (method == "Painted") {
      painted = args.at(0).get<double>();
      ctx->Quit();
    }
    return Value();
  };
  double start = NowMs();
  auto r = shell::Run(o);
  if (!r) {
    std::fprintf(stderr, "shell: %s\n", r.error().Text().c_str());
    std::exit(1);
  }
  return painted - start;
}

}  // namespace

int main() {
  orlix::spine::TempDir dir;
  auto profile = dir.path() / "webview";
  double cold = Once(profile);
  std::vector<double> warm;
  for (int i = 0; i < 7; ++i) warm.push_back(Once(profile));
  std::sort(warm.begin(), warm.end());
  std::printf("first_paint_cold: %.0f ms\n", cold);
  std::printf("first_paint_warm_median: %.0f ms\n", warm[warm.size() / 2]);
  std::printf("first_paint_warm_worst: %.0f ms\n", warm.back());
  return 0;
}
