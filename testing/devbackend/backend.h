#pragma once
// The development backend: the product's backend API with a small account
// store, so that the whole product runs on one machine. Password sign-in and
// registration, the Telegram bot login (confirmed from the bot page or after
// a few polls), the handshake with a subscription and the demo servers,
// devices up to the account's limit, the release list, the cat market and
// the casino. Subscription time really moves: the market and the casino pay
// and charge it, and a subscription runs out when its end passes.
//
// Serve Handle with an TestHttpServer; it also serves the bot's page ("/bot"),
// where a bot login is confirmed as in the bot's chat.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "common/json.h"
#include "testing/https/server.h"
#include "testing/devbackend/catalogue.h"
#include "testing/devbackend/demo_network.h"

namespace orlix::devbackend {

using testing::Received;
using testing::Reply;

struct Options {
  Clock* clock = nullptr;  // required
  uint64_t seed = 0;       // case drops and casino outcomes
  DemoNetwork network;
  // The bot's page; a login's link is this followed by "?start=login_<id>".
  std::string botPage;
  // A pending bot login is confirmed by itself at this check.
  int botConfirmAfterChecks = 3;
  // The account a bot login signs in when the page does not name one.
  std::string botAccount;
  // The store is kept here across runs; empty: memory only.
  std::filesystem::path stateFile;
  // The names the "/dns-query" resolver answers, and with which address.
  std::map<std::string, std::string> dnsNames;
  std::string motd = "Сервер разработки ORLIX.net";
  // The version the release list offers.
  std::string releaseVersion = "1.0.1";
};

// An account as the accounts file describes it.
struct AccountSeed {
  std::string siteName;
  std::string tgUsername;  // without "@"; empty without Telegram
  std::string password;
  int64_t telegramId = 0;
  int64_t subscriptionDays = 0;  // from now; 0 or less: run out that long ago
  int64_t deviceLimit = 3;
  std::map<std::string, std::string> devices;  // hwid -> model, already linked
  int64_t usedTrafficBytes = 0;
  int64_t trafficLimitBytes = 0;  // 0: unlimited
};
Result<void> FromJson(const json::Value& v, AccountSeed& a);
json::Value ToJson(const AccountSeed& a);

class Backend {
 public:
  explicit Backend(Options options);

  // Adds the accounts of a seed list unless the store already has them.
  Result<void> Seed(const std::vector<AccountSeed>& accounts);

  Reply Handle(const Received& r);

  // The bot login named by the bot link's start value ("login_<id>") is
  // confirmed for `account` (the bot account when empty); false when there
  // is no such pending login.
  bool ConfirmBot(std::string_view start, std::string_view account = {});

  // For tests and the program's summary.
  std::optional<SysTime> SubscriptionEnd(const std::string& siteName);
  std::set<std::string> Devices(const std::string& siteName);

 private:
  struct Account {
    std::string siteName, tgUsername;
    std::string salt, passwordHash;  // hex; the hash of salt and password
    int64_t telegramId = 0;
    int64_t expireAt = 0;  // subscription end, Unix seconds
    int64_t deviceLimit = 3;
    std::map<std::string, std::string> devices;
    int64_t usedTrafficBytes = 0, trafficLimitBytes = 0;
    std::set<std::string> owned;  // skins besides the basic one
    int64_t spinsDay = 0;         // the day (Unix days) spinsUsed counts
    int spinsUsed = 0;
    int64_t lastPaidMs = 0;  // the last market or casino payment
  };
  struct BotLogin {
    int64_t createdAt = 0;
    int checks = 0;
    std::string confirmedFor;  // account; empty until confirmed
  };

  // Routes, each called with mu_ held.
  Reply login(const json::Value& body);
  Reply registerAccount(const json::Value& body);
  Reply telegram(const Received& r, const std::string& query, const json::Value& body);
  Reply handshake(const Received& r, const json::Value& body);
  Reply deviceAction(Account& a, const json::Value& body, std::string_view action);
  Reply casinoState(const Received& r, const std::string& query);
  Reply casinoSpin(const Received& r, const json::Value& body);
  Reply catShop(const Received& r, const json::Value& body);
  Reply dnsQuery(const std::string& query);
  Reply releases();
  Reply botPage(const Received& r, const std::string& query);  // takes mu_ itself

  Account* accountOfToken(const Received& r);
  Account* findAccount(std::string_view login);
  std::string issueToken(const Account& a);
  json::Value accountAnswer(const Account& a, const std::string& token);
  json::Value casinoStateOf(Account& a);
  json::Value shopState(const Account& a, json::Value answer);
  // Refuses a payment made less than a second after the last one.
  bool busyPaying(Account& a);
  void addHours(Account& a, int64_t hours);
  int64_t hoursLeft(const Account& a);
  bool active(const Account& a);
  int64_t nowSeconds();
  std::string randomHex(size_t bytes);
  std::string passwordHash(const std::string& salt, std::string_view password);

  void load();
  void save();

  Options options_;
  Catalogue catalogue_ = DemoCatalogue();
  std::mutex mu_;  // guards everything below
  std::mt19937_64 rng_;
  std::map<std::string, Account> accounts_;    // by site name
  std::map<std::string, std::string> tokens_;  // token -> site name
  std::map<std::string, BotLogin> bots_;       // bot-login session id
};

}  // namespace orlix::devbackend
