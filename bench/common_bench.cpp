// Cost of the helpers on every pipe request: decoding a request line,
// writing a status line, quoting a message.
#include <string>

#include "bench/bench.h"
#include "common/format.h"
#include "common/json.h"

int main() {
  using namespace orlix;
  const std::string line = R"({"id":12,"method":"connect","params":{"server":"nl-1","mode":"tun","killSwitch":true}})";
  volatile size_t sink = 0;
  bench::Report("json.parse request line", bench::NanosPerCall([&] { sink = sink + json::Parse(line)->size(); }), "ns");
  json::Value status = json::Parse(R"({"state":"on","since":1700000000000,"rx":123456,"tx":654321})").value();
  bench::Report("json.dump status", bench::NanosPerCall([&] { sink = sink + json::Dump(status).size(); }), "ns");
  bench::Report("format %q", bench::NanosPerCall([&] { sink = sink + Sprintf("unknown method %q", "Привет\n").size(); }), "ns");
  return 0;
}
