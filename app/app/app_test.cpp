// App as the page meets it, against the fake backend over HTTPS and without
// a service: argument decoding, sign-in, the bot login, the account, the
// market, the desktop tools and the close modes.
#include "app/app/app.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "app/app/app_testing.h"
#include "app/app/args.h"
#include "app/system/system.h"
#include "common/crypto/encoding.h"
#include "common/fs.h"
#include "service/ipc/client.h"

namespace orlix::app {
namespace {

using json::Value;
using testing::ConnectOptions;
using testing::Desktop;
using testing::Eventually;
using testing::World;

// Expected text when no pipe answers. Status and Disconnect carry it in their error field and
// still resolve; the other service calls in PipeFailuresAreStatesOrTheServiceText reject with it.
const std::string kNoService = ipc::kServiceNotRunning;
const std::string kNoConnection = "Нет связи с сервером ORLIX.net. Проверьте интернет и попробуйте ещё раз";

// Only the signature looks like WebP: 16 bytes of header, then 'w' up to the size asked for, so
// WebP(300) is the header and 284 letters. A size below 16 would cut the header itself.
std::string WebP(size_t size) {
  std::string b = "RIFF0000WEBPVP8 ";
  b.resize(size, 'w');
  return b;
}

// gtest builds a new fixture for each test, so world_ starts fresh, but Desktop::Get() hands out
// one shared object. What a test leaves there would reach the next one, which is why SetUp resets
// it.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desk_.ResetAppData();
    desk_.ClearOpened();
    desk_.SetTelegramInstalled(false);
    // The two accounts differ on purpose: kot has a Telegram name and the id 4242, pes has
    // neither. A test that signs in as one and confirms the bot as the other can tell whose
    // session won.
    world_.backend.AddAccount({"kot", "kot_tg", "meow", 4242});
    world_.backend.AddAccount({"pes", "", "woof", 0});
  }

  // Signs in through the page's own Login call, so the session is in the app and saved on disk as
  // after a real sign-in. It leaves requests in the backend's record, so a test that counts
  // requests must take its baseline after this.
  std::unique_ptr<App> SignedIn(const std::string& site = "kot", const std::string& password = "meow") {
    auto app = world_.MakeApp(testing::NoServicePipe());
    world_.Ok(*app, "Login", Value::array({site, password}));
    return app;
  }

  // Declared ahead of world_ so that the desktop is fetched before the world is built, as members
  // are initialised in declaration order.
  Desktop& desk_ = Desktop::Get();
  World world_;
};

TEST_F(AppTest, EveryBoundOperationIsKnownAndNothingElse) {
  // The vectors are compared element by element, so order counts too. The names are sorted by byte
  // value, which puts TGStart before ToggleMaximize ('G' is below 'o'); a new operation has to go
  // in at its sorted place.
  const std::vector<std::string> bound = {
      "Account",      "AdCheck",        "Bypass",        "CancelTGLogin",  "CasinoSpin",    "CasinoState",
      "CatArt",       "CatMarket",      "CatShop",       "Close",          "CollectLogs",   "Connect",
      "CopyText",     "Disconnect",     "ExportSettings", "ImportSettings", "Info",          "InstalledApps",
      "Login",        "Logout",         "Minimize",      "OpenInBrowser",  "OpenURL",       "PickExe",
      "Ping",         "Quit",           "QuitAll",       "Register",       "RestartDiscord", "RestartService",
      "SaveSettings", "SetAutostart",   "Show",          "SpeedTest",      "Status",        "TGPoll",
      "TGStart",      "ToggleMaximize", "UpdateAuto",    "UpdateCheck",    "UpdateInstall", "UpdateState",
  };
  EXPECT_EQ(App::Methods(), bound);
  auto app = world_.MakeApp(testing::NoServicePipe());
  // Names are matched with their case: "account" is unknown although "Account" is bound. startup
  // and shutdown are called on App directly and must stay out of the page's reach. The empty name
  // gives "no method " with its trailing space.
  for (const char* unknown : {"startup", "shutdown", "disableProxy", "setSessionLocked", "sess", "account", ""}) {
    EXPECT_EQ(world_.Rejected(*app, unknown), std::string("no method ") + unknown);
  }
}

TEST_F(AppTest, ArgumentsThatDoNotFitAreRejectedWithAClearText) {
  struct Case {
    const char* method;
    Value args;
    std::string error;
  };
  // One byte over the limit, 4097 bytes by the error text below, so the case fails if the limit is
  // raised by even one.
  const std::string huge(kShortText + 1, 'x');
  Value tooManyApps = ConnectOptions();
  tooManyApps["splitApps"] = Value::array();
  // The <= is deliberate: it adds kMaxListItems + 1 entries, one more than the list may hold.
  for (size_t i = 0; i <= kMaxListItems; ++i) tooManyApps["splitApps"].push_back("a.exe");
  // Each call starts from a new copy of valid options, so a case is wrong in exactly one key and
  // the error must name that key.
  auto without = [](const char* key) {
    Value o = ConnectOptions();
    o.erase(key);
    return o;
  };
  auto with = [](const char* key, Value v) {
    Value o = ConnectOptions();
    o[key] = std::move(v);
    return o;
  };
  // The texts name the method, then the argument counted from 1 with its name, then the field
  // inside the options. Null means "missing" where a value is required, but is allowed where the
  // text says "or null", as for Bypass and the hours of CatShop. 18446744073709551615 is a whole
  // number beyond signed 64 bits, so it is out of range and not of a wrong type.
  const std::vector<Case> cases = {
      {"Info", Value::object(), "Info: the arguments are not a list"},
      {"Info", Value(), "Info: the arguments are not a list"},
      {"Info", Value::array({1}), "Info: takes no arguments, got 1"},
      {"Login", Value::array({"kot"}), "Login: takes 2 arguments, got 1"},
      {"Login", Value::array({"kot", "meow", "extra"}), "Login: takes 2 arguments, got 3"},
      {"Login", Value::array({"kot", 5}), "Login: argument 2 (password): expected a text"},
      {"Login", Value::array({Value(), "meow"}), "Login: argument 1 (login): missing"},
      {"Login", Value::array({huge, "meow"}), "Login: argument 1 (login): a text longer than 4096 bytes"},
      {"Close", Value::array({"yes"}), "Close: argument 1 (toTray): expected true or false"},
      {"Close", Value::array({Value()}), "Close: argument 1 (toTray): missing"},
      {"Close", Value::array({1}), "Close: argument 1 (toTray): expected true or false"},
      {"Bypass", Value::array({true}), "Bypass: takes 2 arguments, got 1"},
      {"Bypass", Value::array({"on", Value()}), "Bypass: argument 1 (discord): expected true, false or null"},
      {"CasinoSpin", Value::array({2.5}), "CasinoSpin: argument 1 (stake): expected an integer"},
      {"CasinoSpin", Value::array({"5"}), "CasinoSpin: argument 1 (stake): expected an integer"},
      {"CasinoSpin", Value::array({18446744073709551615ull}), "CasinoSpin: argument 1 (stake): an integer out of range"},
      {"CasinoSpin", Value::array({Value()}), "CasinoSpin: argument 1 (stake): missing"},
      {"CatShop", Value::array({"buy", 1, Value(), 5}), "CatShop: argument 2 (skin): expected a text"},
      {"CatShop", Value::array({"buy", "s", Value(), 1.5}), "CatShop: argument 4 (hours): expected an integer or null"},
      {"CatArt", Value::array({"c1"}), "CatArt: takes 2 arguments, got 1"},
      {"Ping", Value::array({"a"}), "Ping: argument 1 (ids): expected a list of texts"},
      {"Ping", Value::array({Value::array({"a", 2})}), "Ping: argument 1 (ids): expected a list of texts"},
      {"Ping", Value::array({Value()}), "Ping: argument 1 (ids): missing"},
      {"Connect", Value::array({"1"}), "Connect: takes 2 arguments, got 1"},
      {"Connect", Value::array({"1", "proxy"}), "Connect: argument 2 (options): expected an object"},
      {"Connect", Value::array({"1", without("mode")}), "Connect: argument 2 (options): mode: missing"},
      {"Connect", Value::array({"1", without("killSwitch")}), "Connect: argument 2 (options): killSwitch: missing"},
      {"Connect", Value::array({"1", with("mode", "")}), "Connect: argument 2 (options): mode: unknown value \"\""},
      {"Connect", Value::array({"1", with("mode", "TUN")}), "Connect: argument 2 (options): mode: unknown value \"TUN\""},
      {"Connect", Value::array({"1", with("adBlock", Value())}), "Connect: argument 2 (options): adBlock: missing"},
      {"Connect", Value::array({"1", with("ruDirect", "true")}), "Connect: argument 2 (options): ruDirect: expected a boolean"},
      {"Connect", Value::array({"1", with("splitMode", "all")}),
       "Connect: argument 2 (options): splitMode: unknown value \"all\""},
      {"Connect", Value::array({"1", with("splitApps", Value::array({1}))}),
       "Connect: argument 2 (options): splitApps[0]: expected a string"},
      {"Connect", Value::array({"1", tooManyApps}), "Connect: argument 2 (options): more than 4096 items"},
      {"Connect", Value::array({"1", with("splitApps", Value::array({std::string(kPathText + 1, 'p')}))}),
       "Connect: argument 2 (options): a text longer than 32768 bytes"},
      {"CopyText", Value::array({std::string(kLongText + 1, 'c')}),
       "CopyText: argument 1 (text): a text longer than 1048576 bytes"},
      {"SaveSettings", Value::array({Value::object()}), "SaveSettings: argument 1 (settings): expected a text"},
      {"OpenURL", Value::array({std::string(kUrlText + 1, 'u')}),
       "OpenURL: argument 1 (url): a text longer than 16384 bytes"},
      {"TGPoll", Value::array({Value::array()}), "TGPoll: argument 1 (sessionId): expected a text"},
      {"UpdateAuto", Value::array({}), "UpdateAuto: takes 1 argument, got 0"},
  };
  // One app takes the whole table, so the three checks after the loop cover all the cases
  // together.
  auto app = world_.MakeApp(testing::NoServicePipe());
  for (const auto& c : cases) {
    // The dump is cut to 200 characters because some cases carry huge arguments; the CopyText one
    // alone is over a megabyte.
    EXPECT_EQ(world_.Rejected(*app, c.method, c.args), c.error) << c.method << " " << json::Dump(c.args).substr(0, 200);
  }
  EXPECT_TRUE(world_.backend.AllRequests().empty()) << "a rejected call sends nothing";
  EXPECT_TRUE(world_.window.Calls().empty()) << "a rejected call does nothing to the window";
  // The table has several Close calls with bad arguments. Mode 0 shows that none of them got as
  // far as choosing how to close.
  EXPECT_EQ(app->closeMode(), 0);
}

TEST_F(AppTest, NoOperationDoesAnythingWithArgumentsItDoesNotTake) {
  // None of the operations takes five objects, and none that takes nothing
  // takes a null: each answers with a rejection, and nothing happens.
  const std::vector<Value> hostile = {
      Value::array({Value::object(), Value::object(), Value::object(), Value::object(), Value::object()}),
      Value::array({Value(), Value(), Value(), Value(), Value(), Value()}),
      Value::array({Value::array({Value::array({Value::array({Value::array({1})})})}), "\x00\xff", -1, 1e308, false}),
  };
  auto app = SignedIn();
  const size_t before = world_.backend.AllRequests().size();
  for (const auto& name : App::Methods()) {
    for (const auto& args : hostile) world_.Rejected(*app, name, args);
    world_.Rejected(*app, name, Value::array({Value()}));
  }
  EXPECT_EQ(world_.backend.AllRequests().size(), before);
  EXPECT_TRUE(world_.window.Calls().empty());
  EXPECT_EQ(app->closeMode(), 0);
  // Logout is among the methods just called, so a session that is still there proves that it was
  // refused too, not merely that no request went out.
  EXPECT_TRUE(world_.Ok(*app, "Info")["session"].is_object()) << "still signed in";
}

TEST_F(AppTest, InfoDescribesTheAppWithoutAService) {
  auto app = world_.MakeApp(testing::NoServicePipe());
  Value info = world_.Ok(*app, "Info");
  EXPECT_EQ(info["version"], "1.0.1");
  EXPECT_EQ(info["device"], system::deviceModel());
  EXPECT_EQ(info["os"], system::osVersion());
  // SetUp has reset the app data, so nothing is saved yet, and the page gets an empty object and
  // not null.
  EXPECT_EQ(info["settings"], Value::object());
  EXPECT_EQ(info["autorun"], false);
  EXPECT_TRUE(info["session"].is_null());
  EXPECT_EQ(info["service"], "missing");
  EXPECT_EQ(info["host"], api::kHostA);
  EXPECT_EQ(info["updated"], false);
  EXPECT_EQ(info["connect"], false);
  // The names are not in alphabetical order, so this comparison also fixes the order in which Info
  // fills its answer. A field added to Info, or moved, has to be changed here as well.
  std::vector<std::string> keys;
  for (auto& [k, v] : info.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "device", "os", "settings", "autorun", "session", "service",
                                            "host", "updated", "connect"}));

  app->setUpdated(true);
  app->setConnectNow(true);
  // Spaces around the object are accepted. A list is valid JSON and is still refused, since
  // settings must be an object. The two refused texts leave the saved settings as they were, which
  // the next Info shows.
  world_.Ok(*app, "SaveSettings", Value::array({R"(  {"lang":"en","servers":{"last":"7"}}  )"}));
  EXPECT_EQ(world_.Rejected(*app, "SaveSettings", Value::array({"[1,2]"})), "bad settings");
  EXPECT_EQ(world_.Rejected(*app, "SaveSettings", Value::array({"{oops"})), "bad settings");
  info = world_.Ok(*app, "Info");
  EXPECT_EQ(info["settings"], Value::parse(R"({"lang":"en","servers":{"last":"7"}})"));
  EXPECT_EQ(info["updated"], true);
  EXPECT_EQ(info["connect"], true);
}

TEST_F(AppTest, PipeFailuresAreStatesOrTheServiceText) {
  auto app = world_.MakeApp(testing::NoServicePipe());
  // Status and Disconnect resolve even without a service, so the page gets a state it can draw:
  // "error" for the first, "off" for the second, each with the reason beside it.
  Value st = world_.Ok(*app, "Status");
  EXPECT_EQ(st["state"], "error");
  EXPECT_EQ(st["error"], kNoService);
  st = world_.Ok(*app, "Disconnect");
  EXPECT_EQ(st["state"], "off");
  EXPECT_EQ(st["error"], kNoService);
  const std::vector<std::pair<const char*, Value>> rejected = {
      {"Bypass", Value::array({true, Value()})}, {"RestartService", Value::array()},
      {"UpdateAuto", Value::array({true})},      {"UpdateCheck", Value::array()},
      {"UpdateInstall", Value::array()},         {"UpdateState", Value::array()},
      {"Ping", Value::array({Value::array({"1"})})},
  };
  for (const auto& [method, args] : rejected) EXPECT_EQ(world_.Rejected(*app, method, args), kNoService) << method;
  // This text and not kNoService: Account has not been called, so the server table is empty, and
  // the id is looked up before the pipe is tried.
  EXPECT_EQ(world_.Rejected(*app, "Connect", Value::array({"1", ConnectOptions()})), "Сервер не найден, обновите список");
}

TEST_F(AppTest, SignInNeedsEveryFieldAndKeepsTheTokenFromThePage) {
  auto app = world_.MakeApp(testing::NoServicePipe());
  // Names made only of spaces, tabs or line breaks count as empty. The check runs before anything
  // is sent, so the backend's record is still empty after all six calls.
  const std::vector<std::pair<const char*, Value>> missing = {
      {"Login", Value::array({"", "meow"})},          {"Login", Value::array({" \t\n", "meow"})},
      {"Login", Value::array({"kot", ""})},           {"Register", Value::array({"", "tg", "pw"})},
      {"Register", Value::array({"  ", "tg", "pw"})}, {"Register", Value::array({"new", "tg", ""})},
  };
  for (const auto& [method, args] : missing) EXPECT_EQ(world_.Rejected(*app, method, args), "Заполните все поля");
  EXPECT_TRUE(world_.backend.AllRequests().empty());

  EXPECT_EQ(world_.Rejected(*app, "Login", Value::array({"kot", "bark"})), "Неверный логин или пароль");
  // The spaces around the name are trimmed before sending, otherwise the backend would not find
  // "kot". The appToken in the answer is blank on purpose: the field stays in the record, but the
  // page never receives the token's value.
  Value s = world_.Ok(*app, "Login", Value::array({"  kot ", "meow"}));
  EXPECT_EQ(s, Value::parse(R"({"username":"kot_tg","siteName":"kot","telegramId":4242,"appToken":"","via":"site"})"));
  EXPECT_EQ(world_.Ok(*app, "Info")["session"], s);

  // The saved session keeps the token; the backend hears of the device.
  auto saved = system::loadSession();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->appToken, world_.backend.TokenOf("kot"));
  // Polled and not checked at once, since Login may return before the backend has the device on
  // its list.
  EXPECT_TRUE(Eventually([&] { return world_.backend.Devices("kot").count(system::hwid()) == 1; }));

  // A new window process takes the saved session.
  auto next = world_.MakeApp(testing::NoServicePipe());
  // The second app never calls Login, so an equal session can only come from what the first one
  // saved.
  EXPECT_EQ(world_.Ok(*next, "Info")["session"], s);
}

TEST_F(AppTest, RegistrationTrimsItsFieldsThenSignsIn) {
  auto app = world_.MakeApp(testing::NoServicePipe());
  // One call registers and signs in, so the answer is already a session. The Telegram name is
  // optional: three spaces trim to nothing and go out as "-", as the request body below shows.
  Value s = world_.Ok(*app, "Register", Value::array({"  murka ", "   ", "purr"}));
  EXPECT_EQ(s["siteName"], "murka");
  EXPECT_EQ(s["appToken"], "");
  auto reg = world_.backend.Requests("/api/auth/register");
  ASSERT_EQ(reg.size(), 1u);
  EXPECT_EQ(Value::parse(reg[0].body), Value::parse(R"({"siteName":"murka","tgUsername":"-","password":"purr"})"));
  EXPECT_EQ(world_.Rejected(*app, "Register", Value::array({"murka", "x", "purr"})), "Имя уже занято");
}

TEST_F(AppTest, BotLoginConfirmedThroughPolls) {
  auto app = world_.MakeApp(testing::NoServicePipe());
  Value start = world_.Ok(*app, "TGStart");
  // The fake backend chooses the id, and the link carries it as "login_" plus the id. The page
  // passes the same id back in each TGPoll.
  const std::string id = start["sessionId"];
  EXPECT_EQ(start["botUrl"], "https://t.me/test_bot?start=login_" + id);
  EXPECT_TRUE(desk_.WaitOpened(start["botUrl"])) << "without Telegram the link opens in the browser";

  // Counted after TGStart, which uses the same path, so that only requests made by the polls below
  // could raise the number.
  const size_t checks = world_.backend.Requests("/api/auth/telegram").size();
  EXPECT_TRUE(world_.Ok(*app, "TGPoll", Value::array({"bot-999"})).is_null());
  EXPECT_TRUE(world_.Ok(*app, "TGPoll", Value::array({""})).is_null());
  EXPECT_EQ(world_.backend.Requests("/api/auth/telegram").size(), checks) << "another id asks nothing";
  EXPECT_TRUE(world_.Ok(*app, "TGPoll", Value::array({id})).is_null()) << "not confirmed yet";

  world_.backend.ConfirmBot(id, "kot");
  // The first poll after the confirmation returns the session and ends the pending login in the
  // same step. The same id polled again therefore gives null and not a second session.
  Value s = world_.Ok(*app, "TGPoll", Value::array({id}));
  EXPECT_EQ(s["via"], "tg");
  EXPECT_EQ(s["username"], "kot_tg");
  EXPECT_EQ(s["appToken"], "");
  EXPECT_EQ(world_.Ok(*app, "Info")["session"], s);
  EXPECT_TRUE(world_.Ok(*app, "TGPoll", Value::array({id})).is_null()) << "the login is over";
  const std::string log = *fs::ReadFile(system::appLogPath(), 1 << 20);
  EXPECT_NE(log.find("tg login started (telegram desktop: false)"), std::string::npos) << log;
  EXPECT_NE(log.find("tg login confirmed"), std::string::npos) << log;
}

TEST_F(AppTest, BotLoginOpensTelegramWhenItIsThere) {
  desk_.SetTelegramInstalled(true);
  auto app = world_.MakeApp(testing::NoServicePipe());
  const std::string id = world_.Ok(*app, "TGStart")["sessionId"];
  // With Telegram installed the https link is rewritten to the tg scheme: the bot's name moves to
  // domain and the start value is kept, so the login id still reaches the bot.
  EXPECT_TRUE(desk_.WaitOpened("tg://resolve?domain=test_bot&start=login_" + id)) << ::testing::PrintToString(desk_.Opened());
}

TEST_F(AppTest, BotLoginCancelledReplacedOrOvertakenAnswersNothing) {
  auto app = world_.MakeApp(testing::NoServicePipe());

  // Cancelled: the id is forgotten, a poll asks nothing.
  std::string id = world_.Ok(*app, "TGStart")["sessionId"];
  world_.Ok(*app, "CancelTGLogin");
  // Confirmed only after the cancel, so a poll that still asked the backend would get a session.
  // Null and an unchanged request count show that it did not ask.
  world_.backend.ConfirmBot(id, "kot");
  const size_t asked = world_.backend.AllRequests().size();
  EXPECT_TRUE(world_.Ok(*app, "TGPoll", Value::array({id})).is_null());
  EXPECT_EQ(world_.backend.AllRequests().size(), asked);

  // Replaced while the backend has not answered the first start yet.
  auto gate = world_.backend.Hold("/api/auth/telegram");
  auto first = std::async(std::launch::async, [&] { return app->Call("TGStart", Value::array()); });
  // Without this wait the second start could run before the first has sent its request, and there
  // would be nothing to replace.
  ASSERT_TRUE(Eventually([&] { return gate->Holding(); }));
  Value second = world_.Ok(*app, "TGStart");
  // This returns while the gate is still closed, so it was the second start that ended the first
  // call, not a late answer from the backend.
  auto firstAnswer = first.get();
  ASSERT_FALSE(firstAnswer);
  EXPECT_EQ(firstAnswer.error(), "context canceled");
  gate->Open();
  world_.backend.ConfirmBot(second["sessionId"], "pes");
  EXPECT_EQ(world_.Ok(*app, "TGPoll", Value::array({second["sessionId"]}))["siteName"], "pes");
  // The device registration goes to the same path: it must not meet the next gate.
  ASSERT_TRUE(Eventually([&] { return !world_.backend.Devices("pes").empty(); }));

  // A poll overtaken by a new start while its check is out gives null, no error.
  std::string third = world_.Ok(*app, "TGStart")["sessionId"];
  // Set only after the third start has finished, so that the gate catches the poll's check and not
  // the start's own request.
  auto check = world_.backend.Hold("/api/auth/telegram");
  auto poll = std::async(std::launch::async, [&] { return app->Call("TGPoll", Value::array({third})); });
  ASSERT_TRUE(Eventually([&] { return check->Holding(); }));
  // Confirmed while the check is held, so the answer on its way would be a valid sign-in as kot.
  // The fourth start has to make the app ignore it, and the session of pes must stay.
  world_.backend.ConfirmBot(third, "kot");
  std::string fourth = world_.Ok(*app, "TGStart")["sessionId"];
  auto stale = poll.get();
  // A replaced poll differs from a replaced start: the start rejects with "context canceled",
  // while the poll resolves with null, which the page reads like "not confirmed yet".
  ASSERT_TRUE(stale) << stale.error();
  EXPECT_TRUE(stale->is_null());
  check->Open();
  EXPECT_EQ(world_.Ok(*app, "Info")["session"]["siteName"], "pes") << "the stale confirmation took no session";
  EXPECT_TRUE(world_.Ok(*app, "TGPoll", Value::array({fourth})).is_null());
}

TEST_F(AppTest, BotLoginCheckFailureIsReportedAndLogged) {
  auto app = world_.MakeApp(testing::NoServicePipe());
  std::string id = world_.Ok(*app, "TGStart")["sessionId"];
  // Both are reset only after TGStart has succeeded, so it is the check itself that fails, after a
  // login that started normally.
  world_.hosts.a.reset();
  world_.hosts.b.reset();
  EXPECT_EQ(world_.Rejected(*app, "TGPoll", Value::array({id})), kNoConnection);
  const std::string log = *fs::ReadFile(system::appLogPath(), 1 << 20);
  EXPECT_NE(log.find("tg login check: " + kNoConnection), std::string::npos) << log;
}

TEST_F(AppTest, ShutdownEndsAPendingBotLoginAtOnce) {
  auto app = world_.MakeApp(testing::NoServicePipe());
  auto gate = world_.backend.Hold("/api/auth/telegram");
  auto start = std::async(std::launch::async, [&] { return app->Call("TGStart", Value::array()); });
  ASSERT_TRUE(Eventually([&] { return gate->Holding(); }));
  // The gate stays closed until the end of the test, so the call can only finish because shutdown
  // cancels it. The five seconds below are an upper bound, not an expected time.
  app->shutdown();
  ASSERT_EQ(start.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto r = start.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "context canceled");
  gate->Open();
}

// Four records, each with its own edge: a flag in the name, "LTE" with null tabs, a null
// outboundConfig, and an id used twice with two flags in the name. The account built from them has
// three servers, as the one without a config is dropped.
Value HandshakeServers(const Value& vless) {
  return Value::array({
      {{"id", "de1"}, {"name", "🇩🇪 Германия"}, {"outboundConfig", vless}, {"tabs", {{"ai", true}, {"games", false}}}},
      {{"id", "fi1"}, {"name", "Финляндия | LTE"}, {"outboundConfig", vless}, {"tabs", Value()}},
      {{"id", "nl1"}, {"name", "Netherlands"}, {"outboundConfig", Value()}},
      {{"id", "de1"}, {"name", "🇩🇪🇫🇮 Германия 2"}, {"outboundConfig", vless}, {"tabs", {{"ai", false}, {"games", true}}}},
  });
}

TEST_F(AppTest, AccountBuildsTheServerTableAndTakesTheHostList) {
  auto app = world_.MakeApp(testing::NoServicePipe());
  // Account needs a session and refuses before it asks the backend for anything about the user.
  EXPECT_EQ(world_.Rejected(*app, "Account"), "not signed in");
  world_.Ok(*app, "Login", Value::array({"kot", "meow"}));
  world_.backend.SetServers(HandshakeServers({{"protocol", "vless"}}));
  // The order of the names matters: the first becomes the host the app reports, which is why Info
  // gives b.api.test further down.
  world_.backend.SetAppConfig({"b.api.test", "a.api.test"}, "Привет!");
  world_.backend.SetUser({{"status", "active"}, {"expireAt", "2027-01-01T00:00:00Z"}, {"deviceLimit", 3},
                          {"activeDevices", 1}, {"usedTrafficBytes", 5000000000LL}, {"trafficLimitBytes", 0}});
  Value account = world_.Ok(*app, "Account");
  // Flags are cut from the names and a country code is set apart: "🇩🇪🇫🇮 Германия 2" becomes
  // "Германия 2" with DE. "Финляндия | LTE" has no flag and still gets FI, and it alone has the
  // mobile key. Null tabs give false for both ai and games. Both records with the id de1 stay, in
  // the order received.
  EXPECT_EQ(account, Value::parse(R"({"username":"kot_tg","via":"site","status":"active",
    "expireAt":"2027-01-01T00:00:00Z","deviceLimit":3,"activeDevices":1,"usedBytes":5000000000,"limitBytes":0,
    "servers":[{"id":"de1","name":"Германия","country":"DE","ai":true,"games":false},
               {"id":"fi1","name":"Финляндия | LTE","country":"FI","ai":false,"games":false,"mobile":true},
               {"id":"de1","name":"Германия 2","country":"DE","ai":false,"games":true}],
    "motd":"Привет!","kicked":false})"));
  EXPECT_EQ(world_.Ok(*app, "Info")["host"], "b.api.test");
  auto hs = world_.backend.Requests("/api/v1/client/handshake").back();
  EXPECT_EQ(hs.headers["x-app-token"], world_.backend.TokenOf("kot"));
  Value body = Value::parse(hs.body);
  EXPECT_EQ(body["hwid"], system::hwid());
  EXPECT_EQ(body["clientVersion"], "1.0.1");
}

TEST_F(AppTest, AKickedOrUnauthenticatedDeviceGetsNoServers) {
  // Three ways for the backend to turn the device away: a kick told in the answer, a kick told by
  // status 401, and an answer that says the device is not authenticated. The page must see the
  // same result for all three.
  struct Case {
    const char* what;
    bool kick, byStatus, requireAuth;
  };
  const std::vector<Case> cases = {
      {"kicked", true, false, false}, {"401", true, true, false}, {"not authenticated", false, false, true}};
  auto app = SignedIn();
  world_.backend.SetServers(HandshakeServers({{"protocol", "vless"}}));
  world_.backend.SetUser({{"status", "active"}, {"deviceLimit", 3}});
  for (const auto& c : cases) {
    // Each case first goes back to a good state and loads three servers. Otherwise the table would
    // still be empty from the case before, and the refused Connect would prove nothing.
    world_.backend.Kick(false);
    world_.backend.RequireAuth(false);
    ASSERT_EQ(world_.Ok(*app, "Account")["servers"].size(), 3u) << c.what;
    world_.backend.Kick(c.kick, c.byStatus);
    world_.backend.RequireAuth(c.requireAuth);
    Value account = world_.Ok(*app, "Account");
    EXPECT_EQ(account["kicked"], true) << c.what;
    // Null and not an empty list. The deviceLimit is 0 although the backend was given 3, so
    // nothing of the user's plan shows through, while the name still comes from the session.
    EXPECT_TRUE(account["servers"].is_null()) << c.what;
    EXPECT_EQ(account["deviceLimit"], 0) << c.what;
    EXPECT_EQ(account["username"], "kot_tg") << c.what;
    EXPECT_EQ(world_.Rejected(*app, "Connect", Value::array({"de1", ConnectOptions()})), "Сервер не найден, обновите список");
    EXPECT_TRUE(world_.Ok(*app, "Info")["session"].is_object()) << "the session stays: " << c.what;
  }
}

TEST_F(AppTest, ASignOutDuringAnAccountRefreshDropsItsAnswer) {
  auto app = SignedIn();
  world_.backend.SetServers(HandshakeServers({{"protocol", "vless"}}));
  auto gate = world_.backend.Hold("/api/v1/client/handshake");
  auto account = std::async(std::launch::async, [&] { return app->Call("Account", Value::array()); });
  ASSERT_TRUE(Eventually([&] { return gate->Holding(); }));
  // Signed out while the handshake is held, then the gate is opened. The answer that follows is a
  // good one with servers in it, and it must not fill the table of a user who has left; the
  // Connect below checks that.
  world_.Ok(*app, "Logout");
  gate->Open();
  auto r = account.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "context canceled");
  EXPECT_EQ(world_.Rejected(*app, "Connect", Value::array({"de1", ConnectOptions()})), "Сервер не найден, обновите список");
  EXPECT_FALSE(system::loadSession().has_value());
  // Logout may return before the backend has dropped the device, so this is polled.
  EXPECT_TRUE(Eventually([&] { return world_.backend.Devices("kot").empty(); })) << "the device was unregistered";
}

TEST_F(AppTest, MarketAndCasinoGoThroughTheSession) {
  auto app = world_.MakeApp(testing::NoServicePipe());
  EXPECT_EQ(world_.Rejected(*app, "CasinoState"), "not signed in");
  EXPECT_EQ(world_.Rejected(*app, "CasinoSpin", Value::array({5})), "not signed in");
  // The session is checked before the action: the same bad "steal" gives "not signed in" here and
  // "unknown action" once signed in.
  EXPECT_EQ(world_.Rejected(*app, "CatShop", Value::array({"steal", Value(), Value(), Value()})), "not signed in");
  world_.backend.SetRaw("/api/v1/client/cat-market", 200, R"({"skins":[{"id":"c1"}]})");
  EXPECT_EQ(world_.Ok(*app, "CatMarket"), Value::parse(R"({"skins":[{"id":"c1"}]})")) << "the catalogue needs no session";

  world_.Ok(*app, "Login", Value::array({"kot", "meow"}));
  Value state = world_.Ok(*app, "CasinoState");
  EXPECT_EQ(state["path"], "/api/v1/client/casino");
  // The state is read with the Telegram id in the query, while a spin sends it in the body beside
  // the stake.
  EXPECT_EQ(world_.backend.Requests("/api/v1/client/casino").back().target, "/api/v1/client/casino?telegramId=4242");
  EXPECT_EQ(world_.Ok(*app, "CasinoSpin", Value::array({7}))["request"], Value::parse(R"({"telegramId":4242,"stake":7})"));
  EXPECT_EQ(world_.Rejected(*app, "CatShop", Value::array({"steal", Value(), Value(), Value()})), "unknown action");
  // The page sends action, skin, box and hours by position. Null ones are left out of the request,
  // so there is no skin key here, and the hours go out as expectedHours.
  EXPECT_EQ(world_.Ok(*app, "CatShop", Value::array({"open", Value(), "box1", 3}))["request"],
            Value::parse(R"({"telegramId":4242,"username":"kot_tg","action":"open","box":"box1","expectedHours":3})"));
  world_.backend.SetRaw("/api/v1/client/cat-skins", 403, "denied");
  // A 403 from the shop is a normal answer with a reason, so the page can act on it. The 502 with
  // an HTML body below is a rejection, since there is no JSON to pass on.
  EXPECT_EQ(world_.Ok(*app, "CatShop", Value::array({"state", Value(), Value(), Value()})), Value::parse(R"({"reason":"auth"})"));
  world_.backend.SetRaw("/api/v1/client/casino", 502, "<html>Bad Gateway</html>");
  EXPECT_EQ(world_.Rejected(*app, "CasinoSpin", Value::array({1})), api::BadAnswer().Text());

  const std::string picture = WebP(300);
  world_.backend.SetPicture("c1", "2", picture);
  world_.backend.SetPicture("c2", "1", "GIF89a-not-a-webp");
  const std::string url = "data:image/webp;base64," + crypto::Base64Encode(crypto::AsBytes(picture));
  EXPECT_EQ(world_.Ok(*app, "CatArt", Value::array({"c1", "2"})), url);
  // The picture is kept on disk as id_version.webp. The second CatArt call is served from there,
  // so the backend has seen one request for c1 after two calls.
  EXPECT_EQ(*fs::ReadFile(desk_.dataDir() / "cat-art" / "c1_2.webp", 1 << 20), picture);
  EXPECT_EQ(world_.Ok(*app, "CatArt", Value::array({"c1", "2"})), url);
  EXPECT_EQ(world_.backend.Requests("/api/v1/client/cat-market/img/c1").size(), 1u);
  // The body is judged by its first bytes, so a GIF is refused, and it must not be stored either,
  // or later calls would find it on disk.
  EXPECT_EQ(world_.Rejected(*app, "CatArt", Value::array({"c2", "1"})), "no picture");
  EXPECT_FALSE(std::filesystem::exists(desk_.dataDir() / "cat-art" / "c2_1.webp"));
  // The id becomes part of a file name, so one with a path in it is refused; otherwise "../c1"
  // would lead out of the cat-art folder.
  EXPECT_EQ(world_.Rejected(*app, "CatArt", Value::array({"../c1", "2"})), "bad id");
}

TEST_F(AppTest, LinksOpenInTelegramOrTheBrowserOrNotAtAll) {
  struct Case {
    std::string url;
    bool telegram;
    std::optional<std::string> opened;
  };
  // A link is rewritten for Telegram only if its host is exactly t.me or telegram.me in any letter
  // case, the path is one name, and Telegram is installed. The start value is decoded and encoded
  // anew, so a%20b becomes a+b; the first start wins and an empty one is dropped. Only https and
  // tg links open at all, so plain http does not, even to t.me.
  const std::vector<Case> cases = {
      {"https://t.me/orlix_net_bot?start=ref_42", true, "tg://resolve?domain=orlix_net_bot&start=ref_42"},
      {"https://t.me/orlix_net_bot?start=ref_42", false, "https://t.me/orlix_net_bot?start=ref_42"},
      {"https://telegram.me/some_channel/", true, "tg://resolve?domain=some_channel"},
      {"https://t.me/name?start=a%20b&start=c", true, "tg://resolve?domain=name&start=a+b"},
      {"https://t.me/name?start=", true, "tg://resolve?domain=name"},
      {"https://t.me/c/12345", true, "https://t.me/c/12345"},
      {"https://t.me/", true, "https://t.me/"},
      {"https://T.ME/Name", true, "tg://resolve?domain=Name"},
      {"https://t.me.evil.test/name", true, "https://t.me.evil.test/name"},
      {"http://t.me/name", true, std::nullopt},
      {"tg://resolve?domain=x", true, "tg://resolve?domain=x"},
      {"file:///etc/passwd", true, std::nullopt},
      {"javascript:alert(1)", false, std::nullopt},
      {"-https://x", false, std::nullopt},
      {"", false, std::nullopt},
  };
  auto app = world_.MakeApp(testing::NoServicePipe());
  for (const auto& c : cases) {
    desk_.SetTelegramInstalled(c.telegram);
    desk_.ClearOpened();
    // OpenURL resolves even for a link it will not open, so the page gets no error. What really
    // opened has to be read from the desktop.
    world_.Ok(*app, "OpenURL", Value::array({c.url}));
    if (c.opened) {
      EXPECT_TRUE(desk_.WaitOpened(*c.opened)) << c.url << ": " << ::testing::PrintToString(desk_.Opened());
    }
    // A sentinel that opens for sure: nothing else may have come before it.
    world_.Ok(*app, "OpenInBrowser", Value::array({"https://sentinel.test/"}));
    ASSERT_TRUE(desk_.WaitOpened("https://sentinel.test/")) << c.url;
    std::vector<std::string> want;
    if (c.opened) want.push_back(*c.opened);
    want.push_back("https://sentinel.test/");
    EXPECT_EQ(desk_.Opened(), want) << c.url;
  }
  desk_.ClearOpened();
  // This call is stricter than OpenURL: it takes https only, so the tg link that OpenURL accepts
  // is ignored here. The good link comes last, so a wrongly opened one would stand before it in
  // the list.
  world_.Ok(*app, "OpenInBrowser", Value::array({"tg://resolve?domain=x"}));
  world_.Ok(*app, "OpenInBrowser", Value::array({"http://plain.test/"}));
  world_.Ok(*app, "OpenInBrowser", Value::array({"https://site.test/a?b=c"}));
  ASSERT_TRUE(desk_.WaitOpened("https://site.test/a?b=c"));
  EXPECT_EQ(desk_.Opened(), std::vector<std::string>{"https://site.test/a?b=c"});
}

TEST_F(AppTest, ClipboardAndFileDialogsGoThroughTheWindow) {
  auto app = world_.MakeApp(testing::NoServicePipe());
  world_.Ok(*app, "CopyText", Value::array({"tg://proxy?server=127.0.0.1&port=1443 — ссылка"}));
  EXPECT_EQ(world_.window.Clipboard(), "tg://proxy?server=127.0.0.1&port=1443 — ссылка");

  // The answers are used up in order: a chosen path, an empty text for a dialog closed without a
  // choice, and a failure. The page can thus tell "nothing chosen", which resolves with "", from a
  // dialog that could not open.
  world_.window.QueueDialogAnswer(std::string("/opt/apps/Game.exe"));
  world_.window.QueueDialogAnswer(std::string());
  world_.window.QueueDialogAnswer(Fail("portal: no file chooser"));
  EXPECT_EQ(world_.Ok(*app, "PickExe"), "/opt/apps/Game.exe");
  EXPECT_EQ(world_.Ok(*app, "PickExe"), "");
  EXPECT_EQ(world_.Rejected(*app, "PickExe"), "portal: no file chooser");
  auto d = world_.window.Dialogs().at(0);
  EXPECT_EQ(d.title, "Программа для раздельного туннелирования");
  ASSERT_EQ(d.filters.size(), 1u);
  EXPECT_EQ(d.filters[0].name, "Программы (*.exe)");
  EXPECT_EQ(d.filters[0].pattern, "*.exe");

  const auto file = desk_.root() / "exported" / "orlix-settings.json";
  std::filesystem::create_directories(file.parent_path());
  // Broken JSON on purpose: the export writes the page's text byte for byte and does not parse it.
  const std::string text = R"({"lang":"ru"} not checked)";
  world_.window.QueueDialogAnswer(std::string());
  EXPECT_EQ(world_.Ok(*app, "ExportSettings", Value::array({text})), "");
  EXPECT_FALSE(std::filesystem::exists(file));
  world_.window.QueueDialogAnswer(fs::ToUtf8(file));
  EXPECT_EQ(world_.Ok(*app, "ExportSettings", Value::array({text})), fs::ToUtf8(file));
  EXPECT_EQ(*fs::ReadFile(file, 1 << 20), text);
  world_.window.QueueDialogAnswer(fs::ToUtf8(desk_.root() / "no-such-folder" / "x.json"));
  // Only checked for being non-empty, as the wording of a failed write may depend on the system.
  EXPECT_FALSE(world_.Rejected(*app, "ExportSettings", Value::array({text})).empty());
  // Dialogs are counted from 0 over the whole test. The three PickExe calls took 0 to 2, so 3 is
  // the first export.
  d = world_.window.Dialogs().at(3);
  EXPECT_EQ(d.title, "Сохранить настройки");
  EXPECT_EQ(d.defaultName, "orlix-settings.json");
  EXPECT_EQ(d.filters.at(0).name, "Настройки ORLIX.net (*.json)");
  EXPECT_EQ(d.filters.at(0).pattern, "*.json");

  { std::ofstream(file, std::ios::binary | std::ios::trunc) << "not json at all \xd0\xbf"; }
  world_.window.QueueDialogAnswer(fs::ToUtf8(file));
  // The import hands over the file's text unparsed, so the page itself has to deal with a file
  // that holds no settings.
  EXPECT_EQ(world_.Ok(*app, "ImportSettings"), "not json at all \xd0\xbf");
  world_.window.QueueDialogAnswer(std::string());
  EXPECT_EQ(world_.Ok(*app, "ImportSettings"), "");
  world_.window.QueueDialogAnswer(fs::ToUtf8(desk_.root() / "missing.json"));
  EXPECT_FALSE(world_.Rejected(*app, "ImportSettings").empty());
  EXPECT_EQ(world_.window.Dialogs().back().title, "Загрузить настройки");
}

TEST_F(AppTest, WindowCallsAndCloseModes) {
  auto app = world_.MakeApp(testing::NoServicePipe());
  world_.Ok(*app, "Show");
  world_.Ok(*app, "Minimize");
  world_.Ok(*app, "ToggleMaximize");
  // The window's record spells its calls with "ise" while the page's operations use "ize"; both
  // spellings are part of what is checked.
  EXPECT_EQ(world_.window.Calls(), (std::vector<std::string>{"Show", "Minimise", "ToggleMaximise"}));

  struct Case {
    std::vector<std::pair<const char*, Value>> calls;
    int mode;
  };
  // Mode 1 leaves by Close(true) or Quit, mode 2 by Close(false) or QuitAll. Close(true) after
  // QuitAll does not lower the mode, so it stays 2. Quit does set it back, so the last case ends
  // at 1.
  const std::vector<Case> cases = {
      {{{"Close", Value::array({true})}}, 1},
      {{{"Close", Value::array({false})}}, 2},
      {{{"Quit", Value::array()}}, 1},
      {{{"QuitAll", Value::array()}}, 2},
      {{{"QuitAll", Value::array()}, {"Close", Value::array({true})}}, 2},
      {{{"Close", Value::array({true})}, {"QuitAll", Value::array()}, {"Quit", Value::array()}}, 1},
  };
  for (const auto& c : cases) {
    testing::RecordingWindow window;
    // The false keeps MakeApp from starting the app with the world's own window. The test calls
    // startup itself with a window of its own, so each case has a separate record of calls.
    auto a = world_.MakeApp(testing::NoServicePipe(), false);
    a->startup(window);
    EXPECT_EQ(a->closeMode(), 0);
    for (const auto& [method, args] : c.calls) world_.Ok(*a, method, args);
    EXPECT_EQ(a->closeMode(), c.mode);
    // The last two cases ask to close two and three times, and the window must still get a single
    // Quit.
    EXPECT_EQ(window.Calls(), std::vector<std::string>{"Quit"}) << "the window is asked to quit once";
  }
  // Before the window is there, the mode is set all the same.
  auto early = world_.MakeApp(testing::NoServicePipe(), false);
  // Without startup there is no window to ask, yet the mode is kept for whoever reads closeMode
  // later. CopyText cannot do without a window and rejects.
  world_.Ok(*early, "QuitAll");
  EXPECT_EQ(early->closeMode(), 2);
  EXPECT_EQ(world_.Rejected(*early, "CopyText", Value::array({"x"})), "the window is not open");
}

TEST_F(AppTest, AdCheckIsTrueOnlyWhenBothNamesAreBlocked) {
  struct Case {
    std::vector<std::string> hosts;
    bool blocked;
  };
  // A name counts as blocked if it resolves to a zero address, to none, or not at all. One name
  // that resolves normally is enough for false, whichever place it has in the pair.
  const std::vector<Case> cases = {
      {{"ads.zero.test", "ads.zero6.test"}, true},
      {{"ads.unknown.test", "ads.empty.test"}, true},
      {{"ads.zero.test", "ads.open.test"}, false},
      {{"a.api.test", "ads.zero.test"}, false},
  };
  for (const auto& c : cases) {
    // The two names come from the endpoints the app is built with, so each case needs an app of
    // its own.
    Endpoints e;
    e.adHosts = c.hosts;
    auto app = world_.MakeApp(testing::NoServicePipe(), true, e);
    EXPECT_EQ(world_.Ok(*app, "AdCheck"), c.blocked) << c.hosts[0] << " " << c.hosts[1];
  }
}

}  // namespace
}  // namespace orlix::app

namespace orlix::app {
namespace {

// The real service answers a probe only after a running connect (both need
// its tunnel lock), so a stand-in shows what the app itself guarantees.
TEST_F(AppTest, CallsOnTheTwoPipeClientsNeverWaitForEachOther) {
  testing::StandInService service;
  // With this greeting Info reports the service as "ok". The slow backend test answers with
  // version 2 and gets "old".
  service.Answer("hello", {{"version", 1}, {"serviceVersion", "1.0.1"}});
  service.Answer("connect", {{"state", "on"}, {"mode", "tun"}, {"server", "Германия"}});
  service.Answer("ping", {{"de1", 42}});
  service.Answer("update.state", {{"current", "1.0.1"}, {"phase", "idle"}});
  auto app = world_.MakeApp(service.pipe());
  world_.Ok(*app, "Login", Value::array({"kot", "meow"}));
  world_.backend.SetServers(HandshakeServers({{"protocol", "vless"}}));
  // Fills the server table; without it Connect would reject the id "de1" before it reached the
  // pipe.
  world_.Ok(*app, "Account");
  EXPECT_EQ(world_.Ok(*app, "Info")["service"], "ok");

  service.Hold("connect");
  auto connect = std::async(std::launch::async, [&] { return app->Call("Connect", Value::array({"de1", ConnectOptions("tun")})); });
  ASSERT_TRUE(Eventually([&] { return service.Holding("connect"); }));
  // Both calls return while the answer to connect is still held. If they shared a pipe client with
  // it, they would wait here for good, as Release comes only after them.
  EXPECT_EQ(world_.Ok(*app, "Ping", Value::array({Value::array({"de1"})})), Value({{"de1", 42}}));
  EXPECT_EQ(world_.Ok(*app, "UpdateState")["phase"], "idle");
  service.Release("connect");
  auto st = connect.get();
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ((*st)["state"], "on");
  const auto calls = service.Calls();
  // Gives the place of the first call with that name, so the check below reads: connect reached
  // the service before ping, and ping was answered first all the same.
  auto at = [&](const std::string& m) { return std::find(calls.begin(), calls.end(), m) - calls.begin(); };
  EXPECT_LT(at("connect"), at("ping"));
}

TEST_F(AppTest, ASlowBackendHoldsOnlyTheCallThatWaitsForIt) {
  testing::StandInService service;
  service.Answer("hello", {{"version", 2}});
  service.Answer("status", {{"state", "off"}});
  auto app = world_.MakeApp(service.pipe());
  world_.Ok(*app, "Login", Value::array({"kot", "meow"}));
  // Puts a picture on the backend so that CatArt below makes a real request of its own and is not
  // answered from disk.
  world_.backend.SetPicture("c9", "1", WebP(100));
  auto gate = world_.backend.Hold("/api/v1/client/handshake");
  auto account = std::async(std::launch::async, [&] { return app->Call("Account", Value::array()); });
  ASSERT_TRUE(Eventually([&] { return gate->Holding(); }));

  EXPECT_EQ(world_.Ok(*app, "Info")["service"], "old");
  EXPECT_EQ(world_.Ok(*app, "Status")["state"], "off");
  EXPECT_TRUE(world_.Ok(*app, "CatArt", Value::array({"c9", "1"})).is_string());
  EXPECT_TRUE(world_.Ok(*app, "CasinoState").is_object());
  // No bot login has been started, so any id gives null without asking the backend.
  EXPECT_TRUE(world_.Ok(*app, "TGPoll", Value::array({"bot-1"})).is_null());
  world_.Ok(*app, "CopyText", Value::array({"x"}));
  // A wait of zero only asks for the state. A timeout proves that all the calls above finished
  // while Account was still waiting, so none of them had to wait for it.
  EXPECT_EQ(account.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the handshake is still out";
  gate->Open();
  auto r = account.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["username"], "kot_tg");
}

}  // namespace
}  // namespace orlix::app

namespace orlix::app {
namespace {

TEST_F(AppTest, ServiceCallsCarryThePageArgumentsAsThePipeRecords) {
  testing::StandInService service;
  const Value bypass = {{"discord", "on"}, {"tg", "error"}, {"tgError", "port busy"}};
  const Value update = {{"current", "1.0.1"}, {"latest", "1.0.2"}, {"available", true}, {"phase", "ready"},
                        {"progress", 100}, {"auto", true}};
  // The record reports an error for one part and still counts as an answer: the page gets tgError
  // as a field and the call resolves.
  service.Answer("bypass", bypass);
  for (const char* m : {"update.auto", "update.check", "update.install", "update.state"}) service.Answer(m, update);
  service.Answer("service.restart", Value());
  auto app = world_.MakeApp(service.pipe());

  // Each case follows one call through: the page's method and arguments, the pipe method and the
  // params it should carry, and the answer the page should get back unchanged.
  struct Case {
    const char* method;
    Value args;
    const char* pipe;
    Value params;
    Value answer;
  };
  // Null for Bypass means "leave as it is" and the key is left out, so {true, null} sends only
  // discord. Two nulls still send an empty object, while the calls without arguments send null
  // params.
  const std::vector<Case> cases = {
      {"Bypass", Value::array({true, Value()}), "bypass", {{"discord", true}}, bypass},
      {"Bypass", Value::array({Value(), false}), "bypass", {{"tg", false}}, bypass},
      {"Bypass", Value::array({Value(), Value()}), "bypass", Value::object(), bypass},
      {"UpdateAuto", Value::array({false}), "update.auto", {{"on", false}}, update},
      {"UpdateCheck", Value::array(), "update.check", Value(), update},
      {"UpdateInstall", Value::array(), "update.install", Value(), update},
      {"UpdateState", Value::array(), "update.state", Value(), update},
      {"RestartService", Value::array(), "service.restart", Value(), Value()},
  };
  for (const auto& c : cases) {
    Value got = world_.Ok(*app, c.method, c.args);
    EXPECT_EQ(got, c.answer) << c.method;
    // Read inside the loop, right after the call, because three cases use the same pipe method and
    // only the latest params are asked for.
    EXPECT_EQ(service.LastParams(c.pipe), c.params) << c.method << " " << c.args.dump();
  }
}

}  // namespace
}  // namespace orlix::app
