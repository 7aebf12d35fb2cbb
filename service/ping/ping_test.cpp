/*
 * Checks the probe from end to end over local sockets, with DirectEngine in place of a proxy and a
 * ProbeTarget that answers in a chosen way. Time comes from a fake clock that moves only when a
 * test advances it, so the expected milliseconds are exact. Separate tests cover the generated
 * configuration, the endpoint setting and the limit on parallel probes.
 */
#include <gtest/gtest.h>

#include <thread>

#include "common/testing/fake_clock.h"
#include "service/ping/direct_engine_testing.h"
#include "service/ping/ping.h"
#include "testing/ping/probe_target.h"

namespace orlix::ping {
namespace {

using Behaviour = ProbeTarget::Behaviour;
using std::chrono::milliseconds;

// DirectEngine never interprets the configuration, so a minimal object is enough.
json::Value Outbound(const std::string& tag) {
  return json::Value{{"tag", tag}, {"protocol", "vless"}, {"settings", json::Value::object()}};
}

Options LocalOptions(const ProbeTarget& target) {
  Options o;
  // DirectEngine dials addresses only, so the default host name would fail.
  o.host = "127.0.0.1";
  o.port = target.Port();
  return o;
}

TEST(PingOne, ExchangeRulesOnRealConnections) {
  struct Case {
    const char* what;
    Behaviour behaviour;
    // Requests beyond the end of the list add no time; an empty list therefore measures 0 ms,
    // which is reported as 1.
    std::vector<int> latencies;  // clock advance before each answer on the connection, ms
    int64_t want;
    int requests;  // requests the target saw
  };
  // In the first row the cold exchange takes 50 ms and the warm ones 30 and 20, so 20 is wanted.
  // In the second the cold 5 is ignored and the smaller warm time, 30, wins.
  const std::vector<Case> cases = {
      {"minimum of the warm exchanges", Behaviour::kKeepAlive, {50, 30, 20}, 20, 3},
      {"warm minimum even when slower than cold", Behaviour::kKeepAlive, {5, 30, 40}, 30, 3},
      {"below a millisecond is 1", Behaviour::kKeepAlive, {}, 1, 3},
      {"first answer asks to close", Behaviour::kClose, {40}, -1, 1},
      {"HTTP/1.0 without keep-alive is not reusable", Behaviour::kHttp10, {40}, -1, 1},
      {"dropped after the first answer keeps its time", Behaviour::kDropAfterFirst, {70}, 70, 1},
      {"stalled endpoint fails at the deadline", Behaviour::kStall, {}, -1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    ProbeTarget target(c.behaviour);
    target.BeforeAnswer([&](int, int request) {
      // Runs before the answer is sent, so the advance falls between the two clock readings of
      // that exchange.
      if (request < static_cast<int>(c.latencies.size())) clock.Advance(milliseconds(c.latencies[request]));
    });
    DirectEngine engine;
    Prober prober(engine, clock, LocalOptions(target));
    // Needed only for the stalled target: One blocks in its read, so another thread has to move
    // the clock.
    std::jthread deadline_mover;
    if (c.behaviour == Behaviour::kStall) {
      deadline_mover = std::jthread([&] {
        while (target.Requests().empty()) std::this_thread::yield();
        // One sets its deadline before it sends anything, so once a request has been seen the
        // timer exists. Eight seconds is the default exchange timeout.
        clock.Advance(std::chrono::seconds(8));
      });
    }
    EXPECT_EQ(prober.One({Outbound("x")}, ""), c.want);
    // Assigning an empty thread joins the old one before the target and clock it uses go away.
    deadline_mover = {};
    EXPECT_EQ(static_cast<int>(target.Requests().size()), c.requests);
  }
}

TEST(PingOne, SendsAKeepAliveHeadForTheCheckPath) {
  FakeClock clock;
  ProbeTarget target(Behaviour::kKeepAlive);
  DirectEngine engine;
  Prober prober(engine, clock, LocalOptions(target));
  EXPECT_EQ(prober.One({Outbound("x")}, ""), 1);
  auto requests = target.Requests();
  // One cold exchange and two warm ones, all with the same text.
  ASSERT_EQ(requests.size(), 3u);
  // The Host header names the port because it is not 80.
  std::string want = "HEAD /generate_204 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(target.Port()) +
                     "\r\nConnection: keep-alive\r\n\r\n";
  for (const auto& r : requests) EXPECT_EQ(r, want);
}

TEST(PingOne, FailuresBeforeTheExchangeAreMinusOne) {
  FakeClock clock;
  ProbeTarget target(Behaviour::kKeepAlive);
  {
    DirectEngine engine;
    Prober prober(engine, clock, LocalOptions(target));
    EXPECT_EQ(prober.One({}, ""), -1);
    EXPECT_EQ(prober.One({json::Value("not an object")}, ""), -1);
    // Both calls above fail before Start, which would have recorded a configuration.
    EXPECT_TRUE(engine.Configs().empty()) << "no engine for outbounds that cannot be used";
  }
  {
    DirectEngine engine;
    engine.fail_start = true;
    Prober prober(engine, clock, LocalOptions(target));
    EXPECT_EQ(prober.One({Outbound("x")}, ""), -1);
  }
  {
    DirectEngine engine;
    Options nowhere = LocalOptions(target);
    {
      // Borrows a port from a target that is destroyed before the dial, so that nothing should be
      // listening there.
      ProbeTarget closed(Behaviour::kKeepAlive);
      nowhere.port = closed.Port();
    }
    Prober prober(engine, clock, nowhere);
    EXPECT_EQ(prober.One({Outbound("x")}, ""), -1);
  }
  // None of the three groups may have reached the shared target.
  EXPECT_EQ(target.Accepted(), 0);
}

TEST(PingConfig, TagsTheFirstOutboundAndBindsAllToTheInterface) {
  // Three shapes of streamSettings: absent, an object whose sockopt is not an object, and not an
  // object at all.
  std::vector<json::Value> outbounds = {
      Outbound("server-a"),
      json::Value{{"tag", "b"}, {"streamSettings", {{"network", "ws"}, {"sockopt", "junk"}}}},
      json::Value{{"protocol", "freedom"}, {"streamSettings", 7}},
  };
  auto bound = ProbeConfig(outbounds, "Wi-Fi");
  ASSERT_TRUE(bound.has_value());
  // The "ws" network survives beside the new sockopt, while "junk" and 7 are replaced. The third
  // outbound gains no tag, as only the first is given one.
  EXPECT_EQ(json::Dump(*bound),
            R"({"log":{"loglevel":"none"},"outbounds":[)"
            R"({"tag":"proxy","protocol":"vless","settings":{},"streamSettings":{"sockopt":{"interface":"Wi-Fi"}}},)"
            R"({"tag":"b","streamSettings":{"network":"ws","sockopt":{"interface":"Wi-Fi"}}},)"
            R"({"protocol":"freedom","streamSettings":{"sockopt":{"interface":"Wi-Fi"}}}]})");

  auto unbound = ProbeConfig(outbounds, "");
  ASSERT_TRUE(unbound.has_value());
  EXPECT_EQ((*unbound)["outbounds"][0]["tag"], "proxy");
  // Without an interface name the later outbounds pass through unchanged, even the one with 7 as
  // its streamSettings.
  EXPECT_EQ((*unbound)["outbounds"][1], outbounds[1]);
  EXPECT_EQ((*unbound)["outbounds"][2], outbounds[2]);

  // One bad outbound fails the whole configuration, even behind a good one.
  EXPECT_FALSE(ProbeConfig({Outbound("a"), json::Value::array()}, "").has_value());
}

TEST(PingSetting, HostAndOptionalPort) {
  struct Case {
    const char* setting;
    std::optional<std::pair<std::string, uint16_t>> want;
  };
  // The header injection row is split at its last colon, and the port " 1" is refused because the
  // number parser skips no spaces. "a b" has no port and fails on the space in its host.
  const Case cases[] = {
      {"check.example", std::pair{std::string("check.example"), uint16_t{80}}},
      {"127.0.0.1:8080", std::pair{std::string("127.0.0.1"), uint16_t{8080}}},
      {"", std::nullopt},
      {":80", std::nullopt},
      {"host:0", std::nullopt},
      {"host:70000", std::nullopt},
      {"host:8o", std::nullopt},
      {"evil\r\nX-Injected: 1", std::nullopt},
      {"a b", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    auto o = OptionsFromSetting(c.setting);
    ASSERT_EQ(o.has_value(), c.want.has_value());
    if (!o) continue;
    EXPECT_EQ(o->host, c.want->first);
    EXPECT_EQ(o->port, c.want->second);
  }
}

TEST(PingMany, FourAtATimeAndEveryIdAnswered) {
  FakeClock clock;
  ProbeTarget target(Behaviour::kKeepAlive);
  DirectEngine engine;
  const int servers = 10;
  // Atomic because the target's callback may run for several connections at once.
  std::atomic<int> finished{0};
  // Holds each answer until as many probes run as the slots allow, so a
  // missing limit shows as more than four and a serial run as fewer.
  target.BeforeAnswer([&](int, int request) {
    // The wanted number shrinks near the end: with 7 of 10 finished only 3 can still be live, and
    // waiting for 4 would use up the limit. The five seconds are real time, so a serial run fails
    // the check below instead of hanging.
    if (request == 0) engine.WaitLive(std::min(4, servers - finished.load()), std::chrono::seconds(5));
    // Request 2 is the third and last on a connection.
    if (request == 2) ++finished;
  });
  Prober prober(engine, clock, LocalOptions(target));
  std::map<std::string, std::vector<json::Value>> input;
  for (int i = 0; i < servers; ++i) input["srv-" + std::to_string(i)] = {Outbound("x")};
  // Has no outbounds, so it gets its -1 without starting an engine and is not part of the count of
  // servers.
  input["empty"] = {};

  auto result = prober.Many(input, "");
  ASSERT_EQ(result.size(), input.size());
  // The clock never moves here, so each successful probe reports the minimum of 1.
  for (const auto& [id, ms] : result) EXPECT_EQ(ms, id == "empty" ? -1 : 1) << id;
  // Matches the default number of slots.
  EXPECT_EQ(engine.MaxLive(), 4);
  EXPECT_EQ(target.Accepted(), servers);
}

}  // namespace
}  // namespace orlix::ping
