// Wine has no Wintun driver: what is checked here is the path every machine
// without the library beside the program takes.

#include <windows.h>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "engine/tun/device.h"
#include "engine/tun/tun_inbound.h"

namespace orlix::engine::tun {
namespace {

// A failed load stores no module in the driver, so the second Open on the same Driver runs the
// whole load again and must report the same error. The kind is checked apart from the text because
// Classified adds it after the message and the system code are already in place.
TEST(WintunDevice, AMissingDriverLibraryIsReportedEveryTimeWithItsSystemCode) {
  asio::io_context io;
  Driver driver;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto device = driver.Open(io.get_executor(), "ORLIX", 1500);
    ASSERT_FALSE(device);
    const std::string& text = device.error().Text();
    EXPECT_EQ(text.rfind("wintun: load ", 0), 0u) << text;
    EXPECT_NE(text.find("wintun.dll"), std::string::npos) << text;
    EXPECT_TRUE(HasSysCode(device.error(), ERROR_MOD_NOT_FOUND)) << text;
    EXPECT_EQ(FindKind(device.error()), kDriverKind) << text;
  }
}

// Fills the dispatcher parameter of TunInbound::Create; the test ends at Start, before a flow
// could reach it.
class NoFlows final : public Dispatcher {
 public:
  awaitable<void> RelayStream(Worker&, const InboundConfig&, tcp::endpoint, tcp::endpoint, std::unique_ptr<Stream>,
                              Destination, std::vector<uint8_t>) override {
    co_return;
  }
  awaitable<std::unique_ptr<PacketConn>> OpenPacket(const InboundConfig&, udp::endpoint, const Destination&,
                                                    const Sniffed&) override {
    throw std::runtime_error("no flows here");
  }
};

// Create has to succeed without the driver and Start has to fail. The kind that Driver::Open puts
// on its error must still be there in the error the inbound returns.
TEST(WintunDevice, TheInboundReportsAMissingDriverWhenItStarts) {
  Runtime runtime(1);
  RealClock clock;
  NoFlows dispatcher;
  InboundConfig config;
  config.tag = "tun";
  config.protocol = "tun";
  config.tun_name = "ORLIX";
  auto inbound = TunInbound::Create(config, dispatcher, runtime.At(0), clock, std::make_shared<Driver>());
  ASSERT_TRUE(inbound) << inbound.error().Text();
  auto started = (*inbound)->Start();
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().Text().find("wintun"), std::string::npos) << started.error().Text();
  EXPECT_EQ(FindKind(started.error()), kDriverKind);
}

}  // namespace
}  // namespace orlix::engine::tun
