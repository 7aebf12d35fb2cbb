/*
 * Tests the router from configuration text to chosen outbound, plus the program lookups that
 * process rules rely on. JSON goes through Parse, Router::Create compiles its routing part against
 * small geo files written by GeoFolder, and the index from Match is turned back into a tag. The
 * two table tests share expectRoutes, where one row is one connection; rule order matters there,
 * since rows can satisfy several rules. The other tests call Create, ProgramMatches or the socket
 * owner lookups directly, the last of these on real loopback sockets.
 */
#include "engine/router/router.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/geo/geo.h"
#include "engine/core/asio.h"
#include "engine/router/process.h"
#include "testing/tempdir/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace orlix::engine {
namespace {

namespace fs = std::filesystem;

// A folder with small geoip.dat and geosite.dat files, removed afterwards.
class GeoFolder {
 public:
  // Codes are stored in upper case while the rules below ask for "geoip:us" or
  // "geosite:category-ru", so the tables also depend on lookups that ignore case.
  GeoFolder() {
    write("geoip.dat", geo::EncodeIpFile({{"US", {"8.8.8.0/24"}}, {"RU", {"5.3.0.0/16", "2a00:1450::/32"}}}));
    using T = geo::DomainType;
    // CATEGORY-RU has an entry of each domain type used here, and the first table has a host for
    // each: m.vk.com for kDomain, mail.example for kFull, online.sberbank.test for kPlain,
    // gosuslugi.online for kRegex. The "ads" attribute on ads.example is what "@ads" selects.
    write("geosite.dat",
          geo::EncodeSiteFile({{"GOOGLE", {{T::kDomain, "google.com", {}}}},
                               {"CATEGORY-RU",
                                {{T::kDomain, "vk.com", {}},
                                 {T::kFull, "mail.example", {}},
                                 {T::kPlain, "sber", {}},
                                 {T::kRegex, "^gos[a-z]*\\.online$", {}},
                                 {T::kDomain, "ads.example", {"ads"}}}}}));
  }
  std::string Path() const { return dir_.string(); }

 private:
  // Binary mode keeps Windows from expanding newline bytes inside the encoded data. The temporary
  // stream closes at the end of the statement, so the file is flushed before Router::Create opens
  // it.
  void write(const char* name, const std::string& data) {
    std::ofstream(dir_ / name, std::ios::binary) << data;
  }
  // Must stay declared before dir_, which binds to its path: members are initialised in
  // declaration order.
  orlix::testing::TempDir tmp_{"orlix-geo"};
  const fs::path& dir_ = tmp_.path();
};

// One connection and the outcome expected for it. An empty sniffed means no domain was sniffed,
// and an empty process means the owner is unknown.
struct Route {
  const char* inbound;
  Network network;
  const char* host;
  uint16_t port;
  const char* sniffed;
  const char* process;
  const char* want;  // tag, or "default" when no rule matches
};

// The same tags list supplies the configured outbounds and the argument to Create, so an index
// from Match can be looked up in it directly. A failed ASSERT returns from this helper alone; the
// calling test carries on.
void expectRoutes(const std::string& rules_json, const std::vector<std::string>& tags, std::span<const Route> routes,
                  const std::string& assets) {
  std::string outbounds;
  // Tags go into the JSON unescaped, so they must hold no quotes or backslashes. The comma is
  // added once something precedes it: tags a and b give two objects with one comma between them.
  for (const auto& t : tags) outbounds += (outbounds.empty() ? "" : ",") + std::string(R"({"protocol": "freedom", "tag": ")") + t + "\"}";
  auto config = Parse(R"({"outbounds": [)" + outbounds + R"(], "routing": {"rules": )" + rules_json + "}}");
  ASSERT_TRUE(config) << config.error().Text();
  auto router = Router::Create(config->routing, tags, assets);
  ASSERT_TRUE(router) << router.error().Text();
  for (const auto& r : routes) {
    // FromHost takes address literals as well as names, so one host column covers IP and domain
    // destinations.
    RouteInput in{r.inbound, Destination{Address::FromHost(r.host), r.port, r.network}, r.sniffed, "", nullptr};
    std::string process = r.process;
    // Captures a copy of the name, so the callback does not refer back to the row.
    in.process = [process] { return process; };
    auto got = router->Match(in);
    // No match is shown as "default", so no outbound in these tables may carry that tag.
    EXPECT_EQ(got ? tags[*got] : std::string("default"), r.want)
        << r.inbound << " " << r.host << ":" << r.port << " sniffed=" << r.sniffed << " process=" << r.process;
  }
}

// Gives each rule its own tag, so a connection caught by the wrong rule is reported by that rule's
// name.
TEST(Router, MatchesEveryConditionKind) {
  GeoFolder geo;
  // "port" appears both as a string with lists and ranges and as a plain number. "plainword" has
  // no prefix and is expected to act as a keyword. GeoFolder writes no "private" entry, so
  // geoip:private has to work without one in the file.
  std::string rules = R"([
    {"outboundTag": "by-inbound", "inboundTag": ["special"]},
    {"outboundTag": "by-port-list", "port": "7000,7100-7200"},
    {"outboundTag": "by-network", "network": "udp", "port": 9999},
    {"outboundTag": "by-cidr", "ip": ["10.1.0.0/16", "fd00::/8"]},
    {"outboundTag": "by-geoip", "ip": ["geoip:us"]},
    {"outboundTag": "by-private", "ip": ["geoip:private"]},
    {"outboundTag": "by-full", "domain": ["full:exact.test"]},
    {"outboundTag": "by-domain", "domain": ["domain:suffix.test"]},
    {"outboundTag": "by-keyword", "domain": ["keyword:needle", "plainword"]},
    {"outboundTag": "by-regexp", "domain": ["regexp:^r[0-9]+\\.test$"]},
    {"outboundTag": "by-geosite", "domain": ["geosite:category-ru"]},
    {"outboundTag": "by-attr", "domain": ["geosite:category-ru@ads"]},
    {"outboundTag": "by-process", "process": ["C:\\Games\\Game.EXE"]},
    {"outboundTag": "by-both", "domain": ["domain:both.test"], "port": 8443}
  ])";
  std::vector<std::string> tags = {"by-inbound", "by-port-list", "by-network", "by-cidr", "by-geoip", "by-private",
                                   "by-full",    "by-domain",    "by-keyword", "by-regexp", "by-geosite", "by-attr",
                                   "by-process", "by-both"};
  const Route routes[] = {
      {"special", Network::kTcp, "1.1.1.1", 1, "", "", "by-inbound"},
      {"socks", Network::kTcp, "1.1.1.1", 7000, "", "", "by-port-list"},
      {"socks", Network::kTcp, "1.1.1.1", 7150, "", "", "by-port-list"},
      {"socks", Network::kTcp, "1.1.1.1", 7201, "", "", "default"},
      {"socks", Network::kUdp, "1.1.1.1", 9999, "", "", "by-network"},
      {"socks", Network::kTcp, "1.1.1.1", 9999, "", "", "default"},
      {"socks", Network::kTcp, "10.1.255.255", 80, "", "", "by-cidr"},
      {"socks", Network::kTcp, "fd12::1", 80, "", "", "by-cidr"},
      {"socks", Network::kTcp, "::ffff:10.1.2.3", 80, "", "", "by-cidr"},
      {"socks", Network::kTcp, "8.8.8.8", 53, "", "", "by-geoip"},
      {"socks", Network::kTcp, "8.8.9.8", 53, "", "", "default"},
      {"socks", Network::kTcp, "192.168.0.10", 80, "", "", "by-private"},
      {"socks", Network::kTcp, "::1", 80, "", "", "by-private"},
      {"socks", Network::kTcp, "exact.test", 80, "", "", "by-full"},
      {"socks", Network::kTcp, "www.exact.test", 80, "", "", "default"},
      {"socks", Network::kTcp, "suffix.test", 80, "", "", "by-domain"},
      {"socks", Network::kTcp, "a.b.suffix.test", 80, "", "", "by-domain"},
      {"socks", Network::kTcp, "notsuffix.test", 80, "", "", "default"},
      {"socks", Network::kTcp, "haystackneedle.test", 80, "", "", "by-keyword"},
      {"socks", Network::kTcp, "www.plainword.org", 80, "", "", "by-keyword"},
      {"socks", Network::kTcp, "r42.test", 80, "", "", "by-regexp"},
      {"socks", Network::kTcp, "xr42.test", 80, "", "", "default"},
      {"socks", Network::kTcp, "m.vk.com", 80, "", "", "by-geosite"},
      {"socks", Network::kTcp, "mail.example", 80, "", "", "by-geosite"},
      {"socks", Network::kTcp, "online.sberbank.test", 80, "", "", "by-geosite"},
      {"socks", Network::kTcp, "gosuslugi.online", 80, "", "", "by-geosite"},
      {"socks", Network::kTcp, "x.ads.example", 80, "", "", "by-geosite"},
      {"socks", Network::kTcp, "1.2.3.4", 443, "www.suffix.test", "", "by-domain"},  // sniffed name
      {"socks", Network::kTcp, "1.2.3.4", 443, "", "game.exe", "by-process"},
      {"socks", Network::kTcp, "1.2.3.4", 443, "", "other.exe", "default"},
      {"socks", Network::kTcp, "both.test", 8443, "", "", "by-both"},
      {"socks", Network::kTcp, "both.test", 443, "", "", "default"},
  };
  expectRoutes(rules, tags, routes, geo.Path());
}

// Checks precedence among overlapping rules. The last rule accepts both networks without further
// conditions, so no row expects "default".
TEST(Router, RoutesTheBuildersTenRuleTable) {
  GeoFolder geo;
  std::string rules = R"([
    {"type": "field", "inboundTag": ["tun"], "port": "53", "outboundTag": "dns-out"},
    {"type": "field", "ip": ["203.0.113.7"], "outboundTag": "direct"},
    {"type": "field", "port": "853", "network": "tcp,udp", "outboundTag": "block"},
    {"type": "field", "port": "443", "network": "udp", "outboundTag": "block"},
    {"type": "field", "process": ["tool.exe"], "outboundTag": "direct"},
    {"type": "field", "process": ["game.exe"], "outboundTag": "proxy"},
    {"type": "field", "ip": ["geoip:private"], "outboundTag": "direct"},
    {"type": "field", "domain": ["geosite:category-ru", "domain:ru", "domain:su", "domain:xn--p1ai"], "outboundTag": "direct"},
    {"type": "field", "ip": ["geoip:ru"], "outboundTag": "direct"},
    {"type": "field", "network": "tcp,udp", "outboundTag": "direct"}
  ])";
  std::vector<std::string> tags = {"proxy", "direct", "block", "dns-out"};
  const Route routes[] = {
      {"tun", Network::kUdp, "10.211.73.2", 53, "", "", "dns-out"},
      {"socks", Network::kUdp, "10.211.73.2", 53, "", "", "direct"},  // only the tun's DNS is intercepted
      {"tun", Network::kTcp, "203.0.113.7", 443, "", "game.exe", "direct"},
      {"tun", Network::kTcp, "1.1.1.1", 853, "", "", "block"},
      {"tun", Network::kUdp, "1.1.1.1", 853, "", "", "block"},
      {"tun", Network::kUdp, "142.250.1.1", 443, "", "", "block"},
      {"tun", Network::kTcp, "142.250.1.1", 443, "", "tool.exe", "direct"},
      {"tun", Network::kTcp, "142.250.1.1", 443, "", "game.exe", "proxy"},
      {"tun", Network::kTcp, "192.168.1.1", 80, "", "game.exe", "proxy"},  // program rules come first
      {"tun", Network::kTcp, "192.168.1.1", 80, "", "", "direct"},
      {"tun", Network::kTcp, "1.2.3.4", 443, "yandex.ru", "", "direct"},
      {"tun", Network::kTcp, "1.2.3.4", 443, "xn--80ak6aa92e.xn--p1ai", "", "direct"},
      {"tun", Network::kTcp, "5.3.1.1", 443, "", "", "direct"},
      {"tun", Network::kTcp, "1.2.3.4", 443, "example.com", "other.exe", "direct"},  // the last rule
  };
  expectRoutes(rules, tags, routes, geo.Path());
}

TEST(Router, MatchesResolvedAddressesOfADomain) {
  GeoFolder geo;
  auto config = Parse(R"({"outbounds": [{"tag": "proxy", "protocol": "freedom"}, {"tag": "direct", "protocol": "freedom"}],
    "routing": {"domainStrategy": "IPIfNonMatch", "rules": [{"ip": ["geoip:ru"], "outboundTag": "direct"}]}})");
  ASSERT_TRUE(config);
  auto router = Router::Create(config->routing, {"proxy", "direct"}, geo.Path());
  ASSERT_TRUE(router);
  EXPECT_EQ(router->Strategy(), RoutingStrategy::kIpIfNonMatch);
  EXPECT_TRUE(router->HasIpRules());
  // The process callback may stay empty here because the rule has no "process" condition, so it is
  // not asked.
  RouteInput in{"socks", Destination{Address::FromHost("shop.test"), 443, Network::kTcp}, "", "", nullptr};
  EXPECT_FALSE(router->Match(in));
  const boost::asio::ip::address ru[] = {boost::asio::ip::make_address("5.3.9.9")};
  EXPECT_EQ(router->Match(in, ru), 1u);
  const boost::asio::ip::address other[] = {boost::asio::ip::make_address("9.9.9.9")};
  EXPECT_FALSE(router->Match(in, other));
}

// Missing data must fail in Create with the path of the offending entry, such as
// routing.rules[0].ip[0], followed by the file name and the cause.
TEST(Router, ReportsMissingGeoData) {
  GeoFolder geo;
  struct Case {
    const char* rule;
    // An owning string, since Path() returns a temporary that a stored pointer would outlive.
    std::string dir;
    const char* error_start;
  } cases[] = {
      {R"({"ip": ["geoip:zz"], "outboundTag": "d"})", geo.Path(), "routing.rules[0].ip[0]: geoip.dat: no entry \"zz\""},
      {R"({"domain": ["geosite:nothing"], "outboundTag": "d"})", geo.Path(), "routing.rules[0].domain[0]: geosite.dat: no entry \"nothing\""},
      {R"({"ip": ["geoip:ru"], "outboundTag": "d"})", geo.Path() + "/absent", "routing.rules[0].ip[0]: geoip.dat: cannot open "},
  };
  for (const auto& c : cases) {
    auto config = Parse(std::string(R"({"outbounds": [{"tag": "d", "protocol": "freedom"}], "routing": {"rules": [)") + c.rule + "]}}");
    ASSERT_TRUE(config) << config.error().Text();
    auto router = Router::Create(config->routing, {"d"}, c.dir);
    ASSERT_FALSE(router);
    // Compares the start alone, because what follows "cannot open " depends on the temporary
    // folder.
    EXPECT_TRUE(router.error().Text().starts_with(c.error_start)) << router.error().Text();
  }
}

// Arguments are the rule entry, then the program. Outside Windows a trailing ".exe" is ignored on
// either side and bare names compare without case, so "curl" matches /opt/win/CURL.EXE. An entry
// starting with a slash is compared as a whole path with case kept. Nothing matches when a name is
// empty, as for ".exe" once its suffix is gone, or when the owner is unknown.
TEST(Router, ComparesRuleEntriesWithProgramPaths) {
  struct Case {
    const char* rule;
    const char* program;
    bool matches;
  } cases[] = {
#ifdef _WIN32
      {"curl.exe", "C:\\Tools\\curl.exe", true},
      {"CURL.EXE", "C:\\Tools\\Curl.exe", true},
      {"C:\\Other\\curl.exe", "C:\\Tools\\curl.exe", true},  // the builder keeps only names
      {"curl", "C:\\Tools\\curl.exe", false},
      {"curl.exe", "C:\\Tools\\curl.exe.bak", false},
#else
      // The builder's names end in ".exe"; programs here have none.
      {"curl.exe", "/usr/bin/curl", true},
      {"Curl.EXE", "/usr/bin/curl", true},
      {"curl", "/usr/bin/curl", true},
      {"curl.exe", "/opt/win/curl.exe", true},
      {"curl", "/opt/win/CURL.EXE", true},
      {" curl.exe ", "/usr/bin/curl", true},
      {"curl.exe", "curl", true},  // only the name could be read
      {"curl.exe", "/usr/bin/curlx", false},
      {"curl.exe", "/usr/bin/xcurl", false},
      {"curl.exe", "/usr/bin/curl.exe.old", false},
      {"curl.exe", "/usr/bin/curl/", false},
      {".exe", "/usr/bin/.exe", false},
      {"", "/usr/bin/curl", false},
      {"C:\\Tools\\curl.exe", "/usr/bin/curl", true},
      // A full path names one program, as the file system spells it.
      {"/usr/bin/curl", "/usr/bin/curl", true},
      {"/usr/bin/curl.exe", "/usr/bin/curl", true},
      {"/usr/local/bin/curl", "/usr/bin/curl", false},
      {"/usr/bin/Curl", "/usr/bin/curl", false},
#endif
      {"curl.exe", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgramMatches(c.rule, c.program), c.matches) << c.rule << " ~ " << c.program;
}

// This process holds both ends of the connection, so the expected owner is the test program
// itself.
TEST(Router, FindsTheProgramThatOwnsALocalConnection) {
#ifdef _WIN32
  // Wine's TCP table carries no owning process ids (and is slow to read).
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) GTEST_SKIP() << "no owning process ids under Wine";
#endif
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port, so parallel runs do not collide.
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  boost::asio::ip::tcp::socket client(io);
  // Connecting before accepting on one thread does not deadlock: the system completes the
  // handshake into the listen queue. These calls are synchronous, so io is never run.
  client.connect(acceptor.local_endpoint());
  auto server = acceptor.accept();
  // Seen from the accepted socket, the remote end is the client's own address; the lookup takes
  // that first and the contacted address second.
  auto peer = server.remote_endpoint();
  auto contacted = server.local_endpoint();
  boost::asio::ip::udp::socket datagrams(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  // The lists name programs as Windows does; the path is the one the OS reports.
  const std::string owner = TcpConnectionOwner(peer, contacted);
  // Tied to the name of the test binary: renaming it means changing this entry.
  EXPECT_TRUE(ProgramMatches("engine_unit_test.exe", owner)) << owner;
  // A bound socket is enough for the UDP lookup; no datagram is sent.
  EXPECT_EQ(UdpSocketOwner(datagrams.local_endpoint()), owner);
#ifndef _WIN32
  EXPECT_EQ(owner, fs::read_symlink("/proc/self/exe").string());
#endif
  // Another program may use the same local port towards another peer.
  EXPECT_EQ(TcpConnectionOwner(peer, {contacted.address(), 1}), "");
  // A wrong source port must also give an empty result, so both ends take part in the lookup.
  EXPECT_EQ(TcpConnectionOwner({peer.address(), 1}, contacted), "");
}

}  // namespace
}  // namespace orlix::engine
