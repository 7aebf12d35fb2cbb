/*
 * Feeds arbitrary bytes to the HTTP head parser and, where it accepts a head, to the functions
 * that take its parts; the TLS and HTTP sniffers get the same bytes either way. A broken promise
 * traps, which the fuzzer reports as a crash.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/inbound/http_codec.h"
#include "engine/inbound/sniff.h"

using namespace orlix::engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  http::RequestHead head;
  if (http::ParseRequestHead(in, head) == http::Parse::kOk) {
    // ServeHttp cuts its buffer at this length, and substr throws for an offset past the end.
    if (head.length > size) __builtin_trap();
    // What is forwarded upstream can never end a line or a string early.
    auto clean = [](std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; };
    if (!clean(head.target)) __builtin_trap();
    for (const auto& [name, value] : head.headers)
      if (!clean(name) || !clean(value)) __builtin_trap();
    (void)http::PrepareForward(head);
    (void)http::ParseAuthority(head.target, 443);
    if (auto a = head.Header("proxy-authorization")) (void)http::ParseBasicAuth(*a);
  }
  (void)SniffTls({data, size});
  (void)SniffHttp({data, size});
  return 0;
}
