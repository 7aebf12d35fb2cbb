// The probe's reading of HTTP responses from whatever answers on the far end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/testing/fake_clock.h"
#include "service/ping/exchange.h"

namespace {

// Hands out the fuzzer's bytes in small reads and swallows writes.
class BytesConn final : public orlix::ping::ProbeConn {
 public:
  explicit BytesConn(std::string_view data) : data_(data) {}
  orlix::Result<size_t> Read(std::span<char> buffer) override {
    size_t n = std::min({buffer.size(), data_.size(), size_t{7}});
    std::copy_n(data_.data(), n, buffer.data());
    data_.remove_prefix(n);
    return n;
  }
  orlix::Result<void> Write(std::string_view) override { return {}; }
  void Abort() override {}

 private:
  std::string_view data_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orlix::FakeClock clock;
  BytesConn conn(std::string_view(reinterpret_cast<const char*>(data), size));
  orlix::ping::Exchanger exchanger(conn, clock, "check.example", "/generate_204");
  for (int i = 0; i < 3 && exchanger.Exchange(); ++i) {
  }
  return 0;
}
