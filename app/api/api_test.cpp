/*
 * Runs the API client against fake HTTPS hosts on loopback addresses and checks what the caller,
 * the backend and the log each get to see. A test makes a Backend, starts host A, host B or both
 * with a handler, builds an API through MakeAPI and calls its operations. The requests recorded by
 * the servers and the captured log lines then show which host was tried, in which pass and with
 * what content. Several handlers return a local variable that the test sets before each call, so
 * one server can give a series of different answers.
 */
#include "app/api/api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/api/backend_fixture.h"
#include "common/json.h"

namespace orlix::api {
namespace {

// The expected user messages are written out in full, so a change of wording in the code under
// test shows up as a failure.
const std::string kGeneralError = "Нет связи с сервером ORLIX.net. Проверьте интернет и попробуйте ещё раз";
const std::string kDnsError = "Нет связи с сервером ORLIX.net: не удаётся найти адрес сайта. Проверьте интернет или DNS";
const std::string kClockError = "Нет связи с сервером ORLIX.net: проверьте дату и время на компьютере";

// The parse result is dereferenced unchecked, so this fits only requests that carried a JSON body,
// not the GET ones.
json::Value BodyOf(const Received& r) { return *json::Parse(r.body); }

// Fail-over between hosts, the second pass over DNS-over-HTTPS, and the log.
TEST(APIFailOver, RefusingHostIsSkippedAndAnsweringHostMovesToFront) {
  Backend be;
  // A's name resolves but nothing listens at its address, so the first attempt is refused and B
  // answers within the same pass.
  be.ServeB([](const Received&) { return Json(R"({"success":true,"sessionId":"s1"})"); });
  auto api = be.MakeAPI();

  ASSERT_TRUE(api->TGCreate({}).has_value());
  EXPECT_EQ(api->Hosts(), (std::vector<std::string>{kHostB, kHostA}));
  // One line for A's failure and none for B: a success is logged only when it came in the second
  // pass.
  ASSERT_EQ(be.logLines.size(), 1u) << be.Log();
  EXPECT_NE(be.logLines[0].find("api GET /api/auth/telegram via a.api.test (pass 1): reset: "), std::string::npos)
      << be.Log();

  ASSERT_TRUE(api->TGCreate({}).has_value());
  EXPECT_EQ(be.logLines.size(), 1u) << "the second call must go to B first: " << be.Log();
  // Two calls, two requests at B: the first arrived by fail-over, the second directly.
  EXPECT_EQ(be.b->Requests().size(), 2u);
}

TEST(APIFailOver, ConcurrentCallsShareTheHostList) {
  Backend be;
  be.ServeB([](const Received&) { return Json(R"({"success":true,"sessionId":"s1"})"); });
  auto api = be.MakeAPI();
  std::vector<std::future<bool>> calls;
  for (int i = 0; i < 6; ++i) {
    // Each call may copy the host list before or after another has moved B to the front. Moving B
    // again changes nothing, so the final order is the same for any interleaving. The number of
    // log lines does depend on timing and is not checked.
    calls.push_back(std::async(std::launch::async, [&] { return api->TGCreate({}).has_value(); }));
  }
  for (auto& c : calls) EXPECT_TRUE(c.get());
  EXPECT_EQ(api->Hosts(), (std::vector<std::string>{kHostB, kHostA}));
}

TEST(APIFailOver, ServerErrorStatusCountsAsAnAnswer) {
  Backend be;
  // A 502 still has a response head, which ends the search for a host: B stays unasked and the
  // order unchanged. Turning the status into an error is left to Handshake.
  be.ServeA([](const Received&) { return Json("bad gateway", 502); });
  be.ServeB([](const Received&) { return Json("{}"); });
  auto api = be.MakeAPI();

  auto hs = api->Handshake(Session{.appToken = "t"}, "hw", "1.0.1", "PC", "10");
  ASSERT_FALSE(hs.has_value());
  EXPECT_EQ(hs.error().Text(), "Сервер ORLIX.net недоступен (502)");
  EXPECT_TRUE(be.b->Requests().empty());
  EXPECT_EQ(api->Hosts(), (std::vector<std::string>{kHostA, kHostB}));
}

TEST(APIFailOver, SecondPassReachesHostThroughDoH) {
  Backend be;
  be.ServeB([](const Received&) { return Json(R"({"success":true,"sessionId":"s1"})"); });
  // With no table for the first pass, A and B both fail there. In the second pass A fails once
  // more, because the fixture answers Status 3 for a name it has no entry for, and B is reached at
  // its real address. That makes three failure lines and one success line.
  be.dohAnswers[kHostB] = Backend::DohAnswer(be.addrB);  // A stays unknown to the resolver too
  auto api = be.MakeAPI({});  // the system resolver knows neither host

  auto r = api->TGCreate({});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(api->Hosts(), (std::vector<std::string>{kHostB, kHostA}));
  const std::string log = be.Log();
  EXPECT_NE(log.find("api GET /api/auth/telegram via a.api.test (pass 1): dns: "), std::string::npos) << log;
  EXPECT_NE(log.find("api GET /api/auth/telegram via b.api.test (pass 1): dns: "), std::string::npos) << log;
  EXPECT_NE(log.find("api GET /api/auth/telegram via a.api.test (pass 2): dns: doh: "), std::string::npos) << log;
  EXPECT_NE(log.find("api /api/auth/telegram via b.api.test answered over DNS-over-HTTPS"), std::string::npos) << log;
}

TEST(APIFailOver, EveryHostFailingGivesOneUserMessage) {
  Backend be;
  auto expired = be.ca.IssueExpired({kHostA, kHostB});
  struct Case {
    const char* name;
    bool expiredA;
    std::map<std::string, std::vector<std::string>> system;
    // A reference, so it must name a string that outlives the table, as the constants above do; a
    // literal here would leave it dangling.
    const std::string& want;
  };
  // The DNS-over-HTTPS resolver has no entries, so the second pass always ends in unknown names.
  // In the second case a single refusal among three name failures is enough for the general
  // message; in the third a single expired certificate outweighs three name failures.
  const std::vector<Case> cases = {
      {"names unknown everywhere", false, {}, kDnsError},
      {"A refuses, B unknown", false, {{kHostA, {be.addrA}}}, kGeneralError},
      {"A's certificate expired", true, {{kHostA, {be.addrA}}}, kClockError},
  };
  for (const auto& c : cases) {
    // A is set up anew for each case: served with the expired certificate, or stopped so that its
    // address refuses connections.
    if (c.expiredA) be.ServeA([](const Received&) { return Json("{}"); }, &expired);
    else be.a.reset();
    auto api = be.MakeAPI(c.system);
    auto r = api->CatMarket();
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().Text(), c.want) << c.name << ": " << be.Log();
  }
}

// Answers that are hostile or odd end in the documented errors.
TEST(APIAnswers, BodySizeLimitAndHostilePeers) {
  Backend be;
  // Atomic because the server reads it while handling requests and the test body changes it
  // between calls.
  std::atomic<int> mode{0};
  be.ServeA([&](const Received&) {
    switch (mode.load()) {
      case 0: return Json(std::string(kMaxAnswer, 'x'));
      case 1: return Json(std::string(kMaxAnswer + 1, 'x'));
      // Chunked transfer carries no length, so the check of the response head has nothing to go by
      // and the running total must stop it.
      case 2: return Reply{.body = std::string(kMaxAnswer + 1, 'x'), .chunked = true};
      // Seven bytes, one at a time with 150 ms between them, take at least 900 ms and so outlast
      // the 400 ms limit of `quick`.
      case 3: return Reply{.body = "{\"a\":1}", .trickle = std::chrono::milliseconds(150), .piece = 1};
      default: return Reply{.stall = true};
    }
  });
  // 8 MiB under Wine on a busy machine can take longer than the usual 15 s.
  Options patient;
  patient.timeout = std::chrono::seconds(90);
  auto api = be.MakeAPI({{kHostA, {be.addrA}}}, patient);
  Options o;
  o.timeout = std::chrono::milliseconds(400);
  // The first limit reaches only the ordinary client; the DNS-over-HTTPS client has its own, and
  // both must be short for a quick failure.
  o.dohClient.timeout = std::chrono::milliseconds(400);
  auto quick = be.MakeAPI({{kHostA, {be.addrA}}}, o);
  const Session s{.telegramId = 5, .appToken = "tok"};

  // The body is no JSON, which does not matter here: CasinoState hands it back unparsed, so only
  // the size limit decides.
  auto exact = api->CasinoState(s);
  ASSERT_TRUE(exact.has_value()) << exact.error().Text();
  EXPECT_EQ(exact->size(), kMaxAnswer);

  // One byte too many, announced or found while reading; a body that
  // trickles past the time-out.
  for (int m : {1, 2, 3}) {
    mode = m;
    // In mode 3 the head arrives in time and only the body is late, so the result is a bad answer
    // and not a lost connection.
    auto r = (m == 3 ? quick : api)->CasinoState(s);
    ASSERT_FALSE(r.has_value()) << m;
    EXPECT_EQ(r.error().Text(), "Некорректный ответ сервера") << m;
  }
  mode = 4;  // never answers: a failure of every host, after the time-outs
  // Here no head arrives at all. A times out in the first pass, the other attempts fail on the
  // name, and the mix gives the general message.
  auto r = quick->CasinoState(s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), kGeneralError) << be.Log();
  EXPECT_NE(be.Log().find("(pass 1): timeout: "), std::string::npos) << be.Log();
}

TEST(APIAnswers, StatusRulesOfOperations) {
  Backend be;
  Reply next;
  be.ServeA([&](const Received&) { return next; });
  auto api = be.MakeAPI();
  const Session s{.username = "u", .telegramId = 7, .appToken = "tok"};

  // The body is not JSON on purpose: a 401 must be recognised before anything is decoded.
  next = Json("ignored", 401);
  auto hs = api->Handshake(s, "hw", "1.0.1", "PC", "10");
  ASSERT_TRUE(hs.has_value());
  EXPECT_TRUE(hs->kicked);
  EXPECT_TRUE(hs->servers.empty());

  // An unknown key ("extra") and a null field ("tabs") must not spoil the rest of the answer.
  next = Json(R"({"authenticated":true,"user":{"status":"active","deviceLimit":3},
    "servers":[{"id":"de1","name":"Germany","outboundConfig":{"protocol":"vless"},"tabs":null}],
    "appConfig":{"apiHosts":["x.test"],"motd":"hi"},"extra":1})");
  hs = api->Handshake(s, "hw", "1.0.1", "PC", "10");
  ASSERT_TRUE(hs.has_value()) << hs.error().Text();
  EXPECT_TRUE(hs->authenticated);
  ASSERT_TRUE(hs->user.has_value());
  EXPECT_EQ(hs->user->deviceLimit, 3);
  ASSERT_EQ(hs->servers.size(), 1u);
  EXPECT_EQ(json::Dump(hs->servers[0].outboundConfig), R"({"protocol":"vless"})");
  EXPECT_EQ(hs->appConfig.apiHosts, std::vector<std::string>{"x.test"});

  // Three ways to miss the shape: no JSON at all, a field of the wrong type, and an array in place
  // of an object.
  for (const char* bad : {"not json", R"({"servers":"many"})", "[1,2]"}) {
    next = Json(bad);
    hs = api->Handshake(s, "hw", "1.0.1", "PC", "10");
    ASSERT_FALSE(hs.has_value()) << bad;
    EXPECT_EQ(hs.error().Text(), "Некорректный ответ сервера") << bad;
  }

  // The backend's own body is dropped and replaced by the fixed reason.
  next = Json(R"({"error":"x"})", 403);
  auto shop = api->CatShop(s, "state", "", "", 0);
  ASSERT_TRUE(shop.has_value());
  EXPECT_EQ(*shop, R"({"reason":"auth"})");

  next = Json("nope", 404);
  auto market = api->CatMarket();
  ASSERT_FALSE(market.has_value());
  EXPECT_EQ(market.error().Text(), "HTTP 404");

  next = Json(R"({"balance":1})", 500);  // the casino takes any status
  auto casino = api->CasinoSpin(s, 10);
  ASSERT_TRUE(casino.has_value());
  EXPECT_EQ(*casino, R"({"balance":1})");
}

// Sign-in answers and their Russian refusals.
TEST(APIAccount, LoginRegisterAndBotLogin) {
  Backend be;
  Reply next;
  be.ServeA([&](const Received&) { return next; });
  auto api = be.MakeAPI();

  // The chat id of 0 makes telegramId the one used. The Telegram name loses its spaces first and
  // then its '@', while siteName is kept exactly as sent.
  next = Json(R"({"success":true,"appToken":"tk","user":{"siteName":" site ","tgUsername":"  @tgname ",
    "telegramChatId":0,"telegramId":42}})");
  auto s = api->Login("  user@example  ", "pw");
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_EQ(s->username, "tgname");
  EXPECT_EQ(s->siteName, " site ");
  EXPECT_EQ(s->telegramId, 42);
  EXPECT_EQ(s->appToken, "tk");
  EXPECT_EQ(s->via, "site");
  auto body = BodyOf(be.a->Requests().back());
  EXPECT_EQ(body["identifier"], "user@example");
  EXPECT_EQ(body["password"], "pw");

  struct Refusal {
    const char* answer;
    std::string want;
  };
  // A blank or missing message brings the default text, and a real one is passed on with its
  // spaces. A `success` of the wrong type is a bad answer, not a refusal.
  const std::vector<Refusal> logins = {
      {R"({"success":false,"message":"   "})", "Неверный логин или пароль"},
      {R"({"success":false})", "Неверный логин или пароль"},
      {R"({"success":false,"message":" Заблокирован "})", " Заблокирован "},
      {R"({"success":"yes"})", "Некорректный ответ сервера"},
      {"<html>", "Некорректный ответ сервера"},
  };
  for (const auto& c : logins) {
    next = Json(c.answer);
    auto r = api->Login("u", "p");
    ASSERT_FALSE(r.has_value()) << c.answer;
    EXPECT_EQ(r.error().Text(), c.want) << c.answer;
  }

  next = Json(R"({"success":false,"message":""})");
  auto reg = api->Register("site", "tg", "pw");
  ASSERT_FALSE(reg.has_value());
  EXPECT_EQ(reg.error().Text(), "Не удалось зарегистрироваться");
  next = Json(R"({"success":true})");
  EXPECT_TRUE(api->Register("site", "tg", "pw").has_value());

  // An empty botUrl is filled in from the configured bot address and the session id.
  next = Json(R"({"success":true,"sessionId":"abc","botUrl":""})");
  auto bot = api->TGCreate({});
  ASSERT_TRUE(bot.has_value());
  EXPECT_EQ(bot->botUrl, "https://t.me/test_bot?start=login_abc");
  // Success without a session id is refused, since there would be nothing to ask TGCheck about.
  next = Json(R"({"success":true,"sessionId":""})");
  bot = api->TGCreate({});
  ASSERT_FALSE(bot.has_value());
  EXPECT_EQ(bot.error().Text(), "Не удалось начать вход");

  // The second answer carries a token without confirmation; the token must not reach the session.
  for (const char* unconfirmed : {R"({"success":false})", R"({"success":true,"confirmed":false,"appToken":"x"})"}) {
    next = Json(unconfirmed);
    auto check = api->TGCheck({}, "a b&c");
    ASSERT_TRUE(check.has_value()) << unconfirmed;
    EXPECT_FALSE(check->confirmed);
    EXPECT_TRUE(check->session.appToken.empty());
  }
  // The space and the '&' are escaped, so the id stays a single query parameter.
  EXPECT_EQ(be.a->Requests().back().target, "/api/auth/telegram?action=check&session=a+b%26c");
  // With no tgUsername the name comes from siteName, less its '@', and the chat id 9 is preferred
  // to the user id 4.
  next = Json(R"({"success":true,"confirmed":true,"appToken":"tk","user":{"siteName":"@site","telegramChatId":9,"telegramId":4}})");
  auto check = api->TGCheck({}, "abc");
  ASSERT_TRUE(check.has_value());
  EXPECT_TRUE(check->confirmed);
  EXPECT_EQ(check->session.username, "site");
  EXPECT_EQ(check->session.telegramId, 9);
  EXPECT_EQ(check->session.via, "tg");
}

// What the backend receives: user-name forms, ids, the token header.
TEST(APIRequests, BodiesAndHeaders) {
  Backend be;
  be.ServeA([](const Received&) { return Json(R"({"ok":true})"); });
  auto api = be.MakeAPI();

  struct Case {
    Session session;
    // nullopt means the key must be absent, which differs from a key sent with an empty string.
    std::optional<std::string> handshakeName;
    std::string deviceName;
    bool handshakeSendsId;
  };
  // The handshake drops '@' and then "orlix_", the device calls drop only '@'. A bare "orlix_"
  // therefore becomes an empty name that is still sent, whereas an empty name is left out of the
  // handshake.
  const std::vector<Case> cases = {
      {{.username = "@orlix_name", .telegramId = 5, .appToken = "t1"}, "name", "orlix_name", true},
      {{.username = "orlix_", .appToken = "t1"}, "", "orlix_", false},
      {{.username = "plain", .telegramId = 0, .appToken = "t1"}, "plain", "plain", false},
      {{.username = "", .telegramId = -3, .appToken = "t1"}, std::nullopt, "", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(api->Handshake(c.session, "hw1", "1.0.1", "PC", "10.0").has_value());
    auto hs = BodyOf(be.a->Requests().back());
    EXPECT_EQ(hs.contains("username"), c.handshakeName.has_value()) << c.session.username;
    if (c.handshakeName) {
      EXPECT_EQ(hs["username"], *c.handshakeName);
    }
    EXPECT_EQ(hs.contains("telegramId"), c.handshakeSendsId) << c.session.username;
    EXPECT_EQ(hs["platform"], "windows");
    EXPECT_EQ(hs["userAgent"], "ORLIX.net App/1.0.1 (Windows; Test PC)");

    ASSERT_TRUE(api->RegisterDevice(c.session, "hw1", "PC", "10.0").has_value());
    auto dev = BodyOf(be.a->Requests().back());
    EXPECT_EQ(dev["action"], "register_device");
    EXPECT_EQ(dev["username"], c.deviceName);
    // Sent even when it is 0 or -3, unlike in the handshake, which leaves such ids out.
    EXPECT_EQ(dev["telegramId"], c.session.telegramId);
    EXPECT_EQ(dev["platform"], "Windows");
  }

  // Returns nothing, so the recorded request is the only evidence of what it did.
  api->UnregisterDevice(cases[0].session, "hw1");
  auto un = BodyOf(be.a->Requests().back());
  EXPECT_EQ(un["action"], "unregister_device");
  EXPECT_EQ(un["deviceModel"], "");
  EXPECT_EQ(un["osVersion"], "");

  // Skin and box are both passed in, and the action decides which one is sent. Comparing the
  // dumped text also fixes the order of the fields and shows that the name keeps its '@' here.
  ASSERT_TRUE(api->CatShop(cases[0].session, "buy", "sk1", "bx", 12).has_value());
  EXPECT_EQ(json::Dump(BodyOf(be.a->Requests().back())),
            R"({"telegramId":5,"username":"@orlix_name","action":"buy","skin":"sk1","expectedHours":12})");
  ASSERT_TRUE(api->CatShop(cases[0].session, "open", "sk1", "bx", 3).has_value());
  EXPECT_EQ(json::Dump(BodyOf(be.a->Requests().back())),
            R"({"telegramId":5,"username":"@orlix_name","action":"open","box":"bx","expectedHours":3})");
  ASSERT_TRUE(api->CasinoState(cases[0].session).has_value());
  EXPECT_EQ(be.a->Requests().back().target, "/api/v1/client/casino?telegramId=5");
  ASSERT_TRUE(api->CatPicture("../../auth/x?y", "2 b").has_value());
  EXPECT_EQ(be.a->Requests().back().target, "/api/v1/client/cat-market/img/..%2F..%2Fauth%2Fx%3Fy?v=2+b");

  // Goes over the requests of the whole test so far, so a call added above is held to the same
  // header rules.
  for (const auto& r : be.a->Requests()) {
    EXPECT_EQ(r.headers.at("accept"), "application/json");
    EXPECT_EQ(r.headers.at("user-agent"), "ORLIX.net App/1.0.1 (Windows; Test PC)");
    EXPECT_EQ(r.headers.count("content-type"), r.method == "POST" ? 1u : 0u) << r.target;
    // Only the picture request has "cat-market" in its target; the shop's path is "cat-skins", and
    // it does send the token.
    const bool tokenSent = r.target.find("cat-market") == std::string::npos;
    EXPECT_EQ(r.headers.count("x-app-token"), tokenSent ? 1u : 0u) << r.target;
  }
  (void)api->Login("u", "p");  // refused by this backend; only the headers matter
  EXPECT_EQ(be.a->Requests().back().headers.count("x-app-token"), 0u);
}

TEST(APIRequests, SecretsStayOutOfLogsAndErrors) {
  Backend be;
  const std::string token = "SECRET-token-4f1c";
  const std::string botSession = "SECRET-session-77a0";
  // A stalled host forces the failure path, the one that writes the request's error text to the
  // log.
  be.ServeA([](const Received&) { return Reply{.stall = true}; });
  Options o;
  o.timeout = std::chrono::milliseconds(300);
  auto api = be.MakeAPI({{kHostA, {be.addrA}}}, o);  // A never answers, B is unknown

  auto r = api->Handshake(Session{.username = "u", .appToken = token}, "hw", "1.0.1", "PC", "10");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text().find(token), std::string::npos);
  // The session id travels in the query, so it could reach the log through the path as well as
  // through the error text.
  auto check = api->TGCheck({}, botSession);
  ASSERT_FALSE(check.has_value());

  const std::string log = be.Log();
  // Proves that the failure was logged at all; with an empty log the two checks below would pass
  // for nothing.
  EXPECT_NE(log.find("api POST /api/v1/client/handshake via a.api.test (pass 1): timeout: "), std::string::npos) << log;
  EXPECT_EQ(log.find(token), std::string::npos) << log;
  EXPECT_EQ(log.find(botSession), std::string::npos) << log;
}

TEST(APIHosts, SetHostsKeepsOnlyBareNames) {
  Backend be;
  auto api = be.MakeAPI();
  const std::vector<std::string> start = {kHostA, kHostB};
  struct Case {
    std::vector<std::string> given;
    std::vector<std::string> want;
  };
  // In the second case no entry is a bare name, so the old list stays. In the third "two.test/" is
  // dropped, spaces are trimmed, and the order and the repeated name are kept.
  const std::vector<Case> cases = {
      {{}, start},
      {{"", "   ", "https://x.test", "x.test/api", "x.test:8443", "x.test?q", "x.test#", "u@x.test", "x test"}, start},
      {{"  one.test ", "two.test/", "one.test", "three.test"}, {"one.test", "one.test", "three.test"}},
  };
  for (const auto& c : cases) {
    // Back to the known list first, since a case may leave the hosts unchanged.
    api->SetHosts({start.begin(), start.end()});
    api->SetHosts(c.given);
    EXPECT_EQ(api->Hosts(), c.want) << ::testing::PrintToString(c.given);
    EXPECT_EQ(api->Host(), c.want.front());
  }
}

TEST(APICancel, CancelledCallReturnsAtOnce) {
  Backend be;
  be.ServeA([](const Received&) { return Reply{.stall = true}; });
  be.ServeB([](const Received&) { return Json(R"({"success":true,"sessionId":"s"})"); });
  auto api = be.MakeAPI();
  std::stop_source stop;
  // Runs on its own thread because it blocks until stopped. The loop below waits until A has the
  // request, so the stop meets a call in progress and not one yet to begin.
  auto call = std::async(std::launch::async, [&] { return api->TGCreate(stop.get_token()); });
  while (be.a->Requests().empty()) std::this_thread::yield();
  stop.request_stop();
  // Five seconds is well below the default time-out of 15, so a call that merely timed out could
  // not pass for a cancelled one.
  ASSERT_EQ(call.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto r = call.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "context canceled");
  // B is up and would have answered, so its empty record shows that the stop ended the search.
  EXPECT_TRUE(be.b->Requests().empty()) << "no further host after cancellation";
}

}  // namespace
}  // namespace orlix::api
