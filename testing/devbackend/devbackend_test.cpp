// The development backend as the app meets it: the product's own backend
// client over HTTPS, trusting the development authority, against the
// backend's rules.
#include "testing/devbackend/backend.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/api/api.h"
#include "app/app/servers.h"
#include "common/fs.h"
#include "common/testing/fake_clock.h"
#include "service/update/release.h"
#include "testing/devbackend/casino.h"
#include "testing/certs/certs.h"
#include "testing/tempdir/temp_dir.h"

namespace orlix::devbackend {
namespace {

using json::Value;
using namespace std::chrono_literals;

// Shared by the seed and the sign-in check. BadRequestsGetClearAnswers sends the same digits as a
// JSON string, so the two must change together.
constexpr int64_t kDemoTelegram = 700000001;

// Each account sets up a different situation: "demo" has room for purchases and devices, "pair"
// has one of its two device places taken, "lapsed" ended two days ago and has no Telegram id, and
// "gambler" has more days than a long run of lost stakes can use up.
std::vector<AccountSeed> Seeds() {
  // The traffic figures widen to int64_t before the shift, because 13 << 30 (13 GiB) does not fit
  // a 32-bit int.
  return {
      {.siteName = "demo", .tgUsername = "orlix_demo", .password = "demo123", .telegramId = kDemoTelegram,
       .subscriptionDays = 30, .deviceLimit = 3, .devices = {{"phone-1", "iPhone 13"}},
       .usedTrafficBytes = int64_t{13} << 30, .trafficLimitBytes = int64_t{200} << 30},
      {.siteName = "pair", .tgUsername = "orlix_pair", .password = "pair-secret", .telegramId = 700000002,
       .subscriptionDays = 10, .deviceLimit = 2, .devices = {{"phone-1", "Pixel"}}},
      {.siteName = "lapsed", .password = "lapsed-1", .subscriptionDays = -2},
      {.siteName = "gambler", .tgUsername = "orlix_gambler", .password = "gambler1", .telegramId = 700000003,
       .subscriptionDays = 2000},
  };
}

// One development backend on a loopback port and the app's client of it.
class Stack {
 public:
  // The fixed seed makes the draws repeatable. The two network ports only appear in the server
  // list here; no v2ray listens on them. The backend is built and seeded before the HTTP server,
  // whose handler calls into it. The api member stays null until the caller assigns Client() to
  // it.
  explicit Stack(std::filesystem::path stateFile = {}, int botChecks = 3) {
    Options o;
    o.clock = &clock;
    o.seed = 42;
    o.network = {.host = "127.0.0.1", .vlessPort = 1001, .vmessPort = 1002, .vlessId = "vless-id", .vmessId = "vmess-id"};
    o.botPage = "https://localhost:1/bot";
    o.botConfirmAfterChecks = botChecks;
    o.botAccount = "demo";
    o.stateFile = std::move(stateFile);
    o.dnsNames = {{"localhost", "127.0.0.1"}};
    backend = std::make_unique<Backend>(std::move(o));
    EXPECT_TRUE(backend->Seed(Seeds()).has_value());
    server = std::make_unique<testing::TestHttpServer>(leaf.cert_pem, leaf.key_pem,
                                                   [this](const Received& r) { return backend->Handle(r); });
  }

  // Runs after the constructor, because the server's port is known only then. The API host and the
  // DNS-over-HTTPS resolver both point at that one server, the fixed resolver maps localhost to
  // loopback, and the extra root lets the client accept the leaf certificate.
  std::unique_ptr<api::API> Client() {
    api::Options o;
    const std::string port = std::to_string(server->Port());
    o.settings.apiHosts = {"localhost:" + port};
    o.settings.resolvers = {"https://127.0.0.1:" + port + "/dns-query?type=A&name="};
    o.systemResolver = std::make_shared<net::FixedResolver>(std::map<std::string, std::vector<std::string>>{{"localhost", {"127.0.0.1"}}});
    o.extraRootCaPem = ca.CertPem();
    return api::NewAPI("1.0.1", "Test PC", std::move(o));
  }

  // A failed sign-in is recorded without stopping the test, and the caller gets an empty session.
  // Later failures in the same test may then only be consequences of this one.
  api::Session SignIn(const std::string& login, const std::string& password) {
    auto s = api->Login(login, password);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().Text());
    return s.value_or(api::Session{});
  }

  // The handshake also links hwid as a device of the account, so the default "this-pc" takes up
  // one place of the device limit.
  api::Handshake Hello(const api::Session& s, const std::string& hwid = "this-pc") {
    auto h = api->Handshake(s, hwid, "1.0.1", "Test PC", "Debian 12");
    EXPECT_TRUE(h.has_value()) << (h ? "" : h.error().Text());
    return h.value_or(api::Handshake{});
  }

  // A shop action; the clock moves on a second first, past the guard that
  // refuses payments in quick succession.
  Value Shop(const api::Session& s, const std::string& action, const std::string& skin, const std::string& box,
             int64_t hours) {
    clock.Advance(1s);
    auto raw = api->CatShop(s, action, skin, box, hours);
    EXPECT_TRUE(raw.has_value());
    // A failed call reads as an empty object and an unparsable body as null, so the caller's check
    // on a field fails.
    return json::Parse(raw.value_or("{}")).value_or(Value());
  }

  // Moves the clock like Shop, since a spin passes the same payment guard.
  Value Spin(const api::Session& s, int64_t stake) {
    clock.Advance(1s);
    auto raw = api->CasinoSpin(s, stake);
    EXPECT_TRUE(raw.has_value());
    return json::Parse(raw.value_or("{}")).value_or(Value());
  }

  // Leaves the clock alone, as reading the state pays nothing. That keeps day counts exact: one
  // second less would turn 2000 days into 1999.
  Value Casino(const api::Session& s) {
    auto raw = api->CasinoState(s);
    EXPECT_TRUE(raw.has_value());
    return json::Parse(raw.value_or("{}")).value_or(Value());
  }

  // The order of these members matters. The backend holds a pointer to the clock and the server's
  // handler uses the backend; members are destroyed in reverse, so the client and the server go
  // before what they depend on. The leaf also needs the authority declared above it.
  FakeClock clock;
  testing::TestCa ca{"ORLIX.net Development CA"};
  testing::KeyPair leaf = ca.Issue({"localhost", "127.0.0.1"});
  std::unique_ptr<Backend> backend;
  std::unique_ptr<testing::TestHttpServer> server;
  std::unique_ptr<api::API> api = nullptr;
};

// Each test gets a Stack of its own, so accounts, clock and random draws start afresh and no test
// depends on another having run.
class DevBackend : public ::testing::Test {
 protected:
  void SetUp() override { stack.api = stack.Client(); }
  Stack stack;
};

TEST_F(DevBackend, PasswordSignInByEitherNameAndRefusals) {
  // Either name works, regardless of case, surrounding spaces or a leading @. The session carries
  // the Telegram name whichever one was typed.
  for (const char* login : {"demo", "DEMO", "orlix_demo", "@orlix_demo", "  demo  "}) {
    auto s = stack.api->Login(login, "demo123");
    ASSERT_TRUE(s.has_value()) << login << ": " << s.error().Text();
    EXPECT_EQ(s->username, "orlix_demo") << login;
    EXPECT_EQ(s->siteName, "demo");
    EXPECT_EQ(s->telegramId, kDemoTelegram);
    EXPECT_EQ(s->via, "site");
    EXPECT_FALSE(s->appToken.empty());
  }
  // A wrong password, an empty one and an unknown name get the same text, so the login answer does
  // not tell which of them was wrong.
  for (auto [login, password] : {std::pair{"demo", "demo12"}, {"demo", ""}, {"nobody", "demo123"}, {"", "demo123"}}) {
    auto s = stack.api->Login(login, password);
    ASSERT_FALSE(s.has_value()) << login << "/" << password;
    EXPECT_EQ(s.error().Text(), "Неверный логин или пароль");
  }
}

TEST_F(DevBackend, RegistrationRefusesWhatItMustAndGivesATrial) {
  struct Case {
    const char* name;
    const char* telegram;
    const char* password;
    const char* refusal;
  };
  // Each row breaks one rule and leaves the other fields acceptable, so the text names the rule
  // under test. "Demo" shows that a taken name is compared without regard to case. A "-" stands
  // for no Telegram, as the zero id below confirms.
  const Case cases[] = {
      {"ab", "-", "secret1", "Имя: от 3 до 32 латинских букв, цифр или _"},
      {"иван", "-", "secret1", "Имя: от 3 до 32 латинских букв, цифр или _"},
      {"ivan", "-", "12345", "Пароль не короче 6 символов"},
      {"demo", "-", "secret1", "Это имя уже занято"},
      {"Demo", "-", "secret1", "Это имя уже занято"},
      {"ivan", "@orlix_demo", "secret1", "Этот Telegram уже привязан к другому аккаунту"},
      {"ivan", "x y", "secret1", "Такого имени в Telegram не бывает"},
  };
  for (const auto& c : cases) {
    auto r = stack.api->Register(c.name, c.telegram, c.password);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().Text(), c.refusal) << c.name;
  }
  // A Cyrillic password has to survive the trip through JSON and still match at sign-in.
  ASSERT_TRUE(stack.api->Register("ivan", "-", "пароль1").has_value());
  api::Session s = stack.SignIn("ivan", "пароль1");
  EXPECT_EQ(s.username, "ivan");
  EXPECT_EQ(s.telegramId, 0);
  api::Handshake h = stack.Hello(s);
  ASSERT_TRUE(h.user.has_value());
  EXPECT_EQ(h.user->status, "active");
  EXPECT_EQ(h.user->expireAt, "2023-11-17T22:13:20Z");  // three days after the fake clock's start
  EXPECT_EQ(h.user->trafficLimitBytes, int64_t{50} << 30);
  EXPECT_FALSE(h.servers.empty());
}

TEST_F(DevBackend, BotLoginIsConfirmedAfterAFewChecksOrFromTheBotPage) {
  auto started = stack.api->TGCreate({});
  ASSERT_TRUE(started.has_value()) << started.error().Text();
  EXPECT_EQ(started->botUrl, "https://localhost:1/bot?start=login_" + started->sessionId);
  // The Stack's default is confirmation after three checks: numbers 1 and 2 must still be waiting,
  // and the one after the loop confirms.
  for (int i = 1; i < 3; ++i) {
    auto check = stack.api->TGCheck({}, started->sessionId);
    ASSERT_TRUE(check.has_value());
    EXPECT_FALSE(check->confirmed) << "check " << i;
  }
  auto third = stack.api->TGCheck({}, started->sessionId);
  ASSERT_TRUE(third.has_value());
  ASSERT_TRUE(third->confirmed);
  EXPECT_EQ(third->session.username, "orlix_demo");
  EXPECT_EQ(third->session.via, "tg");
  EXPECT_TRUE(stack.Hello(third->session).authenticated);
  // A confirmation is handed out once.
  auto again = stack.api->TGCheck({}, started->sessionId);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->confirmed);

  // The bot's page, as the user's browser meets it: "Запустить" confirms.
  auto next = stack.api->TGCreate({});
  ASSERT_TRUE(next.has_value());
  const std::string start = "login_" + next->sessionId;
  auto page = stack.backend->Handle({.method = "GET", .target = "/bot?start=" + start});
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("value=\"" + start + "\""), std::string::npos) << page.body;
  // The target decodes to a script tag. The start value is written into the page's HTML, so
  // anything but a plain value must be refused before that.
  EXPECT_EQ(stack.backend->Handle({.method = "GET", .target = "/bot?start=%3Cscript%3E"}).status, 400)
      << "nothing but a plain start value goes into the page";
  EXPECT_EQ(stack.backend->Handle({.method = "POST", .target = "/bot", .body = "start=login_nosuch"}).status, 404);
  EXPECT_EQ(stack.backend->Handle({.method = "POST", .target = "/bot", .body = "start=" + next->sessionId}).status, 404)
      << "the start value carries the login_ prefix";
  EXPECT_EQ(stack.backend->Handle({.method = "POST", .target = "/bot", .body = "start=" + start}).status, 200);
  // Confirmed on its very first check. Counting checks alone would have needed three, so the
  // confirmation can only have come from the page's POST.
  auto first = stack.api->TGCheck({}, next->sessionId);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->confirmed);

  // A login left waiting longer than the page waits is gone.
  auto stale = stack.api->TGCreate({});
  ASSERT_TRUE(stale.has_value());
  // The fake clock makes the wait instant. After it neither path may revive the login: the app's
  // check stays unconfirmed and ConfirmBot refuses the start value.
  stack.clock.Advance(6min);
  auto late = stack.api->TGCheck({}, stale->sessionId);
  ASSERT_TRUE(late.has_value());
  EXPECT_FALSE(late->confirmed);
  EXPECT_FALSE(stack.backend->ConfirmBot("login_" + stale->sessionId));
}

TEST_F(DevBackend, HandshakeListsTheDemoServersAsThePageShowsThem) {
  api::Session s = stack.SignIn("demo", "demo123");
  api::Handshake h = stack.Hello(s);
  EXPECT_TRUE(h.authenticated);
  EXPECT_FALSE(h.kicked);
  ASSERT_TRUE(h.user.has_value());
  EXPECT_EQ(h.user->status, "active");
  EXPECT_EQ(h.user->deviceLimit, 3);
  EXPECT_EQ(h.user->activeDevices, 2) << "the seeded phone and this computer";
  EXPECT_EQ(h.user->usedTrafficBytes, int64_t{13} << 30);
  EXPECT_EQ(h.appConfig.motd, "Сервер разработки ORLIX.net");

  app::ServerTable table = app::serverTable(h.servers);
  ASSERT_GE(table.list.size(), 3u);
  std::set<std::string> countries;
  int mobile = 0;
  for (const auto& srv : table.list) {
    countries.insert(srv.country);
    mobile += srv.mobile;
    // These three bytes begin the UTF-8 form of each regional-indicator letter, and a flag is a
    // pair of those letters. Finding none shows that the whole flag has gone from the name.
    EXPECT_EQ(srv.name.find("\xF0\x9F\x87"), std::string::npos) << "the flag is taken off the name: " << srv.name;
  }
  EXPECT_EQ(countries, (std::set<std::string>{"DE", "NL", "FI", "RU"}));
  EXPECT_EQ(mobile, 1) << "one white-list server for mobile networks";
  EXPECT_TRUE(table.list[0].ai);
  // Both protocols of the demo server, each at its inbound.
  std::set<std::string> protocols;
  // Looks at the raw handshake entries, not the app's table, because the outbound definition is
  // what the engine receives. The ports and ids are those the Stack constructor put in its
  // network, so a mix-up between the two protocols shows up here.
  for (const auto& hs : h.servers) {
    const Value& o = hs.outboundConfig;
    protocols.insert(o["protocol"].get<std::string>());
    const Value& peer = o["settings"]["vnext"][0];
    EXPECT_EQ(peer["address"], "127.0.0.1");
    EXPECT_EQ(peer["port"], o["protocol"] == "vless" ? 1001 : 1002);
    EXPECT_EQ(peer["users"][0]["id"], o["protocol"] == "vless" ? "vless-id" : "vmess-id");
  }
  EXPECT_EQ(protocols, (std::set<std::string>{"vless", "vmess"}));
}

TEST_F(DevBackend, DevicesBeyondTheLimitAreRefusedUntilOneIsUnlinked) {
  // Signing in takes no device place; the handshake does. The seeded phone and pc-a fill the limit
  // of 2, so pc-b is the first to be refused.
  api::Session s = stack.SignIn("pair", "pair-secret");  // limit 2, a phone linked
  EXPECT_TRUE(stack.Hello(s, "pc-a").authenticated);
  EXPECT_EQ(stack.backend->Devices("pair"), (std::set<std::string>{"pc-a", "phone-1"}));
  api::Handshake refused = stack.Hello(s, "pc-b");
  EXPECT_FALSE(refused.authenticated);
  EXPECT_TRUE(refused.kicked);
  EXPECT_TRUE(refused.servers.empty());
  // The explicit registration keeps the same limit as the handshake. The call itself succeeds and
  // the refusal is in the JSON.
  auto reg = stack.api->RegisterDevice(s, "pc-b", "Test PC", "Debian 12");
  ASSERT_TRUE(reg.has_value());
  EXPECT_EQ((*reg)["reason"], "device_limit");

  // Unlinking frees a place at once: only the phone is left, and pc-b, refused a moment ago, now
  // fits.
  stack.api->UnregisterDevice(s, "pc-a");
  EXPECT_EQ(stack.backend->Devices("pair"), (std::set<std::string>{"phone-1"}));
  auto ok = stack.api->RegisterDevice(s, "pc-b", "Test PC", "Debian 12");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ((*ok)["success"], true);
  EXPECT_TRUE(stack.Hello(s, "pc-b").authenticated);
}

TEST_F(DevBackend, UnknownTokensAndRunOutSubscriptions) {
  api::Handshake stranger = stack.Hello(api::Session{.username = "x", .appToken = "not-a-token"});
  EXPECT_TRUE(stranger.kicked) << "401 reads as kicked";

  // A subscription that has run out does not block signing in. The handshake still describes the
  // user, but gives no servers.
  api::Handshake lapsed = stack.Hello(stack.SignIn("lapsed", "lapsed-1"));
  ASSERT_TRUE(lapsed.user.has_value());
  EXPECT_EQ(lapsed.user->status, "expired");
  EXPECT_TRUE(lapsed.servers.empty());

  api::Session s = stack.SignIn("pair", "pair-secret");
  EXPECT_EQ(stack.Hello(s).user->status, "active");
  // One second past the seeded ten days. The same session is used before and after, so the change
  // comes from the clock alone and the token is still accepted.
  stack.clock.Advance(10 * 24h + 1s);
  api::Handshake after = stack.Hello(s);
  EXPECT_EQ(after.user->status, "expired");
  EXPECT_TRUE(after.servers.empty());
  // The action and the price are valid, so the ended subscription is the only thing left to
  // refuse.
  EXPECT_EQ(Value::parse(*stack.api->CatShop(s, "open", "", "common", 24))["reason"], "no_sub");
}

TEST_F(DevBackend, CasesAndPurchasesMoveSubscriptionTime) {
  api::Session s = stack.SignIn("demo", "demo123");
  Value state = stack.Shop(s, "state", "", "", 0);
  EXPECT_EQ(state["owned"], Value::array({"plain"}));
  EXPECT_EQ(state["hours"], 719) << "30 days less the second the clock moved";

  // Each Shop call takes a second off the remaining time, but hours are cut to whole numbers: 720
  // hours less one or two seconds both read 719. The expected balances can therefore ignore the
  // clock steps.
  Value opened = stack.Shop(s, "open", "", "common", 24);
  ASSERT_EQ(opened["ok"], true) << opened;
  const std::string won = opened["skin"];
  EXPECT_NE(won, "plain");
  EXPECT_EQ(opened["owned"], Value::array({"plain", won}));
  EXPECT_EQ(opened["hours"], 719 - 24);

  const Catalogue c = DemoCatalogue();
  const Skin* skin = c.Find(won);
  ASSERT_NE(skin, nullptr);
  // The draw decides the rarity, so the sale price is looked up from the catalogue. A fixed number
  // would hold for one seed only.
  Value sold = stack.Shop(s, "sell", won, "", c.SaleHours(skin->rarity));
  ASSERT_EQ(sold["ok"], true) << sold;
  EXPECT_EQ(sold["owned"], Value::array({"plain"}));
  EXPECT_EQ(sold["hours"], 695 + c.SaleHours(skin->rarity));

  // The won skin has been sold by now, so santa cannot already be owned, whatever the case gave.
  Value bought = stack.Shop(s, "buy", "santa", "", 72);
  ASSERT_EQ(bought["ok"], true) << bought;
  EXPECT_EQ(bought["skin"], "santa");
  EXPECT_EQ(bought["owned"], Value::array({"plain", "santa"}));
  // 40 % of 48 is 19.2, cut to 19.
  EXPECT_EQ(stack.Shop(s, "sell", "santa", "", 19)["hours"], bought["hours"].get<int64_t>() + 19)
      << "a rare skin sells for 40 % of the 48-hour case";
}

TEST_F(DevBackend, ShopRefusals) {
  api::Session s = stack.SignIn("demo", "demo123");
  // Santa has to be owned before the table runs, or the "owned" row and the santa sale at a wrong
  // price would stop at other refusals.
  ASSERT_EQ(stack.Shop(s, "buy", "santa", "", 72)["ok"], true);
  struct Case {
    const char* action;
    const char* skin;
    const char* box;
    int64_t hours;
    const char* reason;
  };
  // The rows follow the order of checks in catShop: each passes the earlier checks and fails at
  // the one named. Selling santa for 20 is refused because the right price is 19.
  const Case cases[] = {
      {"open", "", "common", 23, "price"},     {"open", "", "gold", 24, "case"},
      {"buy", "santa", "", 72, "owned"},        {"buy", "plain", "", 24, "owned"},
      {"buy", "nosuch", "", 24, "skin"},       {"buy", "ninja", "", 95, "price"},
      {"sell", "plain", "", 9, "not_owned"},   {"sell", "ninja", "", 28, "not_owned"},
      {"sell", "santa", "", 20, "price"},      {"dance", "", "", 0, "action"},
  };
  const int64_t hours = stack.Shop(s, "state", "", "", 0)["hours"];
  for (const auto& c : cases) {
    Value r = stack.Shop(s, c.action, c.skin, c.box, c.hours);
    EXPECT_EQ(r["ok"], false) << c.action << " " << c.skin << c.box;
    EXPECT_EQ(r["reason"], c.reason) << c.action << " " << c.skin << c.box;
  }
  // The ten refusals and this read move the clock eleven seconds, which whole hours do not show,
  // so any difference would be a real charge.
  EXPECT_EQ(stack.Shop(s, "state", "", "", 0)["hours"], hours) << "no refusal charged anything";

  // Two payments within a second: the second waits.
  ASSERT_EQ(stack.Shop(s, "open", "", "common", 24)["ok"], true);
  // Calls the client directly, because the Shop helper would move the clock on and step past the
  // guard.
  auto quick = Value::parse(*stack.api->CatShop(s, "open", "", "common", 24));
  EXPECT_EQ(quick["reason"], "busy");

  // Spending stops where 72 hours would be left.
  stack.clock.Advance(std::chrono::hours(stack.Shop(s, "state", "", "", 0)["hours"].get<int64_t>() - 72 - 23));
  // The advance leaves 95 whole hours. Taking the 24-hour price from that gives 71, one below the
  // 72 that must remain; with 96 hours the case would open.
  EXPECT_EQ(stack.Shop(s, "open", "", "common", 24)["reason"], "too_few_days");

  // Without Telegram there are no skins; without a valid token the app reads "auth".
  api::Session site = stack.SignIn("lapsed", "lapsed-1");
  // This account's subscription has ended too, but the Telegram check comes first, so the reason
  // is "auth" and not "no_sub".
  EXPECT_EQ(stack.Shop(site, "state", "", "", 0)["reason"], "auth");
  // Compares the whole object: the backend's 403 body also has an "ok" field, while the client
  // hands on the bare reason.
  EXPECT_EQ(stack.Shop(api::Session{.appToken = "forged"}, "state", "", "", 0), Value::parse(R"({"reason":"auth"})"));
}

TEST_F(DevBackend, ACaseWhoseSkinsAreAllOwnedIsComplete) {
  api::Session s = stack.SignIn("demo", "demo123");
  std::set<std::string> won;
  // Three cases at 120 hours take 360 of the 719. The fourth attempt could still be paid for, so
  // its refusal means that no skin is left, not that time is short.
  for (int i = 0; i < 3; ++i) {
    Value r = stack.Shop(s, "open", "", "mythic", 120);
    ASSERT_EQ(r["ok"], true) << r;
    won.insert(r["skin"].get<std::string>());
  }
  EXPECT_EQ(won, (std::set<std::string>{"galaxy", "fat", "eclipse"})) << "only skins not owned yet drop";
  EXPECT_EQ(stack.Shop(s, "open", "", "mythic", 120)["reason"], "complete");
}

// The odds the catalogue publishes are the odds a case gives, also once a
// rarity is exhausted (its weight is left out, the others keep theirs).
TEST(DevBackendOdds, CaseDropsFollowTheWeights) {
  const Catalogue c = DemoCatalogue();
  // A fixed seed gives the same counts on each run, so a tolerance failure means the draw or the
  // weights changed, not bad luck.
  std::mt19937_64 rng(7);
  constexpr int kDraws = 100000;
  // Draws many times with the same owned set, never adding the winnings, so each draw has the same
  // odds. It counts by rarity, as the weights are given per rarity and not per skin.
  auto rarityCounts = [&](int box, const std::set<std::string>& owned) {
    std::vector<int> counts(kRarityCount);
    for (int i = 0; i < kDraws; ++i) {
      auto id = DrawFromCase(c, box, owned, rng);
      EXPECT_TRUE(id.has_value());
      const Skin* s = c.Find(*id);
      EXPECT_FALSE(owned.contains(*id));
      EXPECT_NE(*id, "plain");
      counts[s->rarity]++;
    }
    return counts;
  };
  std::vector<int> common = rarityCounts(0, {});
  // Weights are parts of 10000, so a weight of 1600 should come out near 0.16.
  for (int r = 0; r < kRarityCount; ++r)
    EXPECT_NEAR(common[r] / double(kDraws), c.weights[0][r] / 10000.0, 0.005) << kRarities[r];

  std::set<std::string> allCommons;
  for (const auto& s : c.skins)
    if (s.rarity == 0) allCommons.insert(s.id);
  // With the commons owned, the weights left are 1600, 350 and 50, together 2000. The second
  // rarity's share therefore rises from 0.16 to 0.8.
  std::vector<int> rest = rarityCounts(0, allCommons);
  EXPECT_EQ(rest[0], 0);
  EXPECT_NEAR(rest[1] / double(kDraws), 1600.0 / 2000, 0.005);
  EXPECT_NEAR(rest[2] / double(kDraws), 350.0 / 2000, 0.005);
  EXPECT_NEAR(rest[3] / double(kDraws), 50.0 / 2000, 0.005);

  std::set<std::string> everything;
  for (const auto& s : c.skins) everything.insert(s.id);
  EXPECT_FALSE(DrawFromCase(c, 0, everything, rng).has_value());
}

TEST_F(DevBackend, CasinoPaysAndChargesDaysAndCountsSpins) {
  api::Session s = stack.SignIn("gambler", "gambler1");
  Value state = stack.Casino(s);
  ASSERT_EQ(state["success"], true) << state;
  EXPECT_EQ(state["leftDays"], 2000);
  EXPECT_EQ(state["allStakes"], Value::array({1, 3, 5, 7}));
  EXPECT_EQ(state["stakes"], Value::array({1, 3, 5, 7}));
  EXPECT_EQ(state["spinsLeft"], 5);
  // The state must show the weights the draw uses, and they must add up to 10000, the base that
  // the odds test divides by.
  int odds = 0;
  for (const auto& o : kCasinoOutcomes) {
    EXPECT_EQ(state["odds"][std::string(o.key)], o.weight) << o.key;
    odds += o.weight;
  }
  EXPECT_EQ(odds, 10000);

  // Net days for a stake of 3, with the stake already taken off: x5 pays 15 and nets 12, x1
  // returns the stake and nets 0. The jackpot nets 30.
  const std::map<std::string, int64_t> net = {{"jackpot", 30}, {"x5", 12}, {"x3", 6}, {"x2", 3}, {"x1", 0}, {"lose", -3}};
  for (int day = 0; day < 4; ++day) {
    for (int i = 0; i < 5; ++i) {
      // Compares the end of the subscription, which the clock does not move, so the difference is
      // exactly the days won or lost.
      auto before = *stack.backend->SubscriptionEnd("gambler");
      Value spin = stack.Spin(s, 3);
      ASSERT_EQ(spin["ok"], true) << spin;
      const std::string outcome = spin["outcome"];
      EXPECT_EQ(spin["delta"], net.at(outcome)) << outcome;
      EXPECT_EQ(*stack.backend->SubscriptionEnd("gambler") - before, std::chrono::hours(24 * net.at(outcome))) << outcome;
      EXPECT_EQ(spin["spinsLeft"], 4 - i);
    }
    Value spent = stack.Casino(s);
    EXPECT_EQ(spent["reason"], "cooldown");
    EXPECT_EQ(spent["spinsLeft"], 0);
    EXPECT_TRUE(spent.contains("nextAt"));
    EXPECT_EQ(stack.Spin(s, 1)["reason"], "cooldown");
    // Spins are counted per UTC day, and a full day's step reaches the next one from any hour.
    // Each round takes only six seconds from 22:13 on, so it cannot cross midnight halfway.
    stack.clock.Advance(24h);
  }
  EXPECT_EQ(stack.Spin(s, 2)["reason"], "bad_stake");
}

TEST(DevBackendOdds, SpinsFollowTheCasinoOdds) {
  std::mt19937_64 rng(11);
  std::map<std::string_view, int> seen;
  constexpr int kSpins = 200000;
  for (int i = 0; i < kSpins; ++i) seen[DrawCasinoOutcome(rng).key]++;
  double expected = 0;
  for (const auto& o : kCasinoOutcomes) {
    EXPECT_NEAR(seen[o.key] / double(kSpins), o.weight / 10000.0, 0.003) << o.key;
    // NetDays leaves out the stake, so adding 1 gives the whole return on one day: a loss counts 0
    // and x1 counts 1. The weighted sum is the average return.
    expected += o.weight / 10000.0 * (o.NetDays(1) + 1);
  }
  EXPECT_LT(expected, 1.0) << "a stake of one day returns less than a day on average";
}

TEST_F(DevBackend, CasinoRefusesStakesTheSubscriptionCannotCover) {
  api::Session s = stack.SignIn("pair", "pair-secret");  // 10 days
  // Ten days less the largest stake leave exactly the three that must remain, so all four stakes
  // are still offered.
  EXPECT_EQ(stack.Casino(s)["stakes"], Value::array({1, 3, 5, 7}));
  stack.clock.Advance(5 * 24h);
  // With five days left, a stake of 1 leaves 4, but a stake of 3 would leave 2, below the reserve
  // of three.
  EXPECT_EQ(stack.Casino(s)["stakes"], Value::array({1}));
  EXPECT_EQ(stack.Spin(s, 3)["reason"], "too_few_days");
  api::Session site = stack.SignIn("lapsed", "lapsed-1");
  EXPECT_EQ(stack.Casino(site)["reason"], "auth");
  EXPECT_EQ(stack.Spin(site, 1)["reason"], "auth");
}

TEST_F(DevBackend, ReleaseListOffersNothingNewer) {
  auto list = stack.backend->Handle({.method = "GET", .target = "/api/v1/client/releases"});
  ASSERT_EQ(list.status, 200);
  // The client's own version, 1.0.1, goes in. The outer result says that the list could be read;
  // the inner optional is empty when there is no update to offer.
  auto picked = update::Pick(list.body, "1.0.1", update::Settings{});
  ASSERT_TRUE(picked.has_value()) << picked.error().Text();
  EXPECT_FALSE(picked->has_value());
}

TEST_F(DevBackend, BadRequestsGetClearAnswers) {
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    int status;
  };
  const Case cases[] = {
      {"POST", "/api/auth/login", "{not json", 400},
      {"POST", "/api/auth/login", "[1,2]", 400},
      {"POST", "/api/v1/client/handshake", "{}", 401},
      {"GET", "/api/auth/telegram?action=dance", "", 400},
      {"GET", "/api/v1/client/nothing", "", 404},
      {"DELETE", "/api/auth/login", "", 404},
  };
  for (const auto& c : cases) {
    // Requests go straight to Handle, so broken JSON and unknown paths arrive exactly as written.
    // Even a refusal must have a JSON body.
    auto r = stack.backend->Handle({.method = c.method, .target = c.target, .body = c.body});
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_TRUE(json::Parse(r.body).has_value()) << r.body;
  }
  // Fields of the wrong type are refusals, not crashes.
  auto login = stack.backend->Handle({.method = "POST", .target = "/api/auth/login", .body = R"({"identifier":5,"password":null})"});
  EXPECT_EQ(Value::parse(login.body)["success"], false);
  api::Session s = stack.SignIn("demo", "demo123");
  // The token is valid and the digits are the right ones, but a string is not an integer, so the
  // id does not match and the answer is "auth".
  auto shop = stack.backend->Handle({.method = "POST",
                                     .target = "/api/v1/client/cat-skins",
                                     .headers = {{"x-app-token", s.appToken}},
                                     .body = R"({"telegramId":"700000001","action":"state"})"});
  EXPECT_EQ(Value::parse(shop.body)["reason"], "auth");
}

TEST(DevBackendStore, SessionsOutliveARestartAndADamagedStoreStartsEmpty) {
  testing::TempDir dir("orlix-devbackend");
  const auto file = dir.path() / "store.json";
  // Kept outside the blocks, so that a token issued by the first backend is presented to the later
  // ones.
  api::Session s;
  {
    Stack first(file);
    first.api = first.Client();
    s = first.SignIn("demo", "demo123");
    ASSERT_EQ(first.Shop(s, "buy", "santa", "", 72)["ok"], true);
  }
  {
    // The first Stack is gone before this one opens the file. Its constructor seeds again, and
    // santa still being owned shows that seeding does not overwrite stored accounts.
    Stack second(file);
    second.api = second.Client();
    EXPECT_TRUE(second.Hello(s).authenticated);
    EXPECT_EQ(second.Shop(s, "state", "", "", 0)["owned"], Value::array({"plain", "santa"}));
  }
  // Valid JSON with a number where a name belongs, so the file parses and the damage lies in its
  // shape.
  ASSERT_TRUE(fs::WriteFileAtomic(file, R"({"accounts":[{"siteName":1}]})").has_value());
  {
    Stack third(file);
    third.api = third.Client();
    EXPECT_TRUE(third.Hello(s).kicked) << "the damaged store is dropped, with its tokens";
    EXPECT_TRUE(third.api->Login("demo", "demo123").has_value()) << "the seeds are back";
  }
}

}  // namespace
}  // namespace orlix::devbackend
