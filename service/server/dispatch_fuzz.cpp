// Request lines from outside, through decoding and dispatch, against the
// server with its stand-in components.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/clock.h"
#include "common/log.h"
#include "service/server/server.h"
#include "service/server/standins.h"

namespace {

// Built on the first call and kept for the whole process, so state carries over from one input to
// the next. The server is not deleted, so its destructor, which waits for tasks, does not run at
// exit.
orlix::server::Server& TheServer() {
  static orlix::RealClock clock;
  static orlix::server::Server* server = [] {
    orlix::log::SetSink([](std::string_view) {});
    auto dir = std::filesystem::temp_directory_path() / "orlix-dispatch-fuzz";
    std::filesystem::create_directories(dir);
    auto* s = new orlix::server::Server("1.0.1", dir, dir, std::make_unique<orlix::server::StandInTunnel>(clock),
                                        std::make_unique<orlix::server::StandInLatencyProbe>(),
                                        orlix::server::StandInFactories(), clock);
    if (!s->Init()) std::abort();
    return s;
  }();
  return *server;
}

}  // namespace

// Each line feed ends a request, and a last piece without one is handled too: "a\nb" gives two
// requests, "a\n" only one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto& server = TheServer();
  while (!in.empty()) {
    size_t lf = in.find('\n');
    std::string_view line = in.substr(0, lf);
    std::string out = server.HandleLine(line);
    // Whatever the input, the answer must be a JSON object on a single line; abort reports a
    // breach to the fuzzer.
    if (out.empty() || out.front() != '{' || out.find('\n') != std::string::npos) std::abort();
    if (lf == std::string_view::npos) break;
    in.remove_prefix(lf + 1);
  }
  return 0;
}
