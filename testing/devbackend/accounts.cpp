// Sign-in, registration, the Telegram bot login, the handshake and devices.
#include <regex>

#include "common/strings.h"
#include "testing/devbackend/backend.h"
#include "testing/devbackend/request.h"

namespace orlix::devbackend {
namespace {

using json::Value;

constexpr int64_t kBotLoginLifetime = 5 * 60;  // seconds, as long as the page waits
constexpr int64_t kTrialDays = 3;
// The int64_t operand matters: 50 << 30 is 53687091200 bytes, more than a 32-bit int holds.
constexpr int64_t kNewAccountTraffic = int64_t{50} << 30;

Value Refusal(std::string message) { return {{"success", false}, {"message", std::move(message)}}; }

// Trims first, so a name with spaces before the "@" still loses it. One "@" is removed at most,
// and registration's pattern then refuses a second one.
std::string WithoutAt(std::string_view name) {
  name = TrimSpace(name);
  if (name.starts_with("@")) name.remove_prefix(1);
  return std::string(name);
}

}  // namespace

// The identifier may be a site name or a Telegram name, as findAccount matches both.
Reply Backend::login(const Value& body) {
  Account* a = findAccount(TrimSpace(Text(body, "identifier")));
  // The null test comes first because the hash needs the account's salt. An unknown login and a
  // wrong password get the same message.
  if (a == nullptr || passwordHash(a->salt, Text(body, "password")) != a->passwordHash)
    return Answer(Refusal("Неверный логин или пароль"));
  // issueToken changes only memory, so save must follow it or the session would be lost on a
  // restart.
  Value answer = accountAnswer(*a, issueToken(*a));
  save();
  return Answer(answer);
}

// Checks the format of all fields before looking for taken names, and changes nothing until every
// check has passed. The password is taken as typed, without the trimming the name gets.
Reply Backend::registerAccount(const Value& body) {
  static const std::regex kName("[A-Za-z0-9_]{3,32}");
  static const std::regex kTelegram("[A-Za-z0-9_]{5,32}");
  const std::string name(TrimSpace(Text(body, "siteName")));
  std::string tg = WithoutAt(Text(body, "tgUsername"));
  if (tg == "-") tg.clear();  // the app's word for none
  const std::string password = Text(body, "password");
  if (!std::regex_match(name, kName)) return Answer(Refusal("Имя: от 3 до 32 латинских букв, цифр или _"));
  // Counts characters rather than bytes, so six Cyrillic letters pass as six although they take
  // twelve bytes in UTF-8.
  if (Utf8Length(password) < 6) return Answer(Refusal("Пароль не короче 6 символов"));
  if (!tg.empty() && !std::regex_match(tg, kTelegram)) return Answer(Refusal("Такого имени в Telegram не бывает"));
  // findAccount ignores case and also compares Telegram names. A new site name is therefore
  // refused when it equals another account's Telegram name, which keeps a login from matching two
  // accounts.
  if (findAccount(name) != nullptr) return Answer(Refusal("Это имя уже занято"));
  if (!tg.empty() && findAccount(tg) != nullptr) return Answer(Refusal("Этот Telegram уже привязан к другому аккаунту"));
  Account a;
  a.siteName = name;
  a.tgUsername = tg;  // named, not confirmed: Telegram is linked through the bot
  a.salt = randomHex(16);
  a.passwordHash = passwordHash(a.salt, password);
  // Three days are 259200 seconds from now. The device limit is not set here and keeps the
  // struct's default of 3.
  a.expireAt = nowSeconds() + kTrialDays * 86400;
  a.trafficLimitBytes = kNewAccountTraffic;
  accounts_[name] = std::move(a);
  save();
  return Answer({{"success", true}, {"message", "Аккаунт создан, пробная подписка на 3 дня"}});
}

// Serves two things by method: POST is a device action of a signed-in account, while GET drives a
// bot login through "create" and then repeated "check" calls.
Reply Backend::telegram(const Received& r, const std::string& query, const Value& body) {
  if (r.method == "POST") {
    Account* a = accountOfToken(r);
    if (a == nullptr) return Answer(Refusal("Войдите снова"), 401);
    return deviceAction(*a, body, Text(body, "action"));
  }
  const std::string action = QueryValue(query, "action");
  const int64_t now = nowSeconds();
  // Stale logins are swept on each GET, before the lookup below, so an old id is reported as not
  // found. An age of exactly 300 seconds still passes; 301 does not.
  std::erase_if(bots_, [&](const auto& b) { return now - b.second.createdAt > kBotLoginLifetime; });
  if (action == "create") {
    const std::string id = randomHex(12);
    bots_[id] = BotLogin{.createdAt = now};
    return Answer({{"success", true}, {"sessionId", id}, {"botUrl", options_.botPage + "?start=login_" + id}});
  }
  if (action != "check") return Answer(Refusal("Неизвестное действие"), 400);
  auto it = bots_.find(QueryValue(query, "session"));
  if (it == bots_.end()) return Answer(Refusal("Вход не найден или устарел, начните заново"));
  BotLogin& bot = it->second;
  // With the default of 3, checks one and two answer "not confirmed", and the third confirms and
  // signs in within the same request. The count stops once the login is confirmed. With an empty
  // botAccount the login stays pending.
  if (bot.confirmedFor.empty() && ++bot.checks >= options_.botConfirmAfterChecks) bot.confirmedFor = options_.botAccount;
  if (bot.confirmedFor.empty()) return Answer({{"success", true}, {"confirmed", false}});
  // The account is looked up before the erase because bot refers into the erased entry and its
  // confirmedFor is gone afterwards.
  auto acc = accounts_.find(bot.confirmedFor);
  bots_.erase(it);  // a confirmation is handed out once
  if (acc == accounts_.end()) return Answer(Refusal("Аккаунт бота не найден"));
  Value answer = accountAnswer(acc->second, issueToken(acc->second));
  answer["confirmed"] = true;
  save();
  return Answer(answer);
}

// Takes mu_ itself, and std::mutex is not recursive, so a route that already runs under the lock
// must not call this.
bool Backend::ConfirmBot(std::string_view start, std::string_view account) {
  if (!start.starts_with("login_")) return false;
  std::lock_guard lock(mu_);
  // 6 is the length of "login_"; the rest is the session id used as the key of bots_.
  auto it = bots_.find(std::string(start.substr(6)));
  const std::string who(account.empty() ? std::string_view(options_.botAccount) : account);
  // The account must match a key of accounts_ exactly, case included, unlike a typed login.
  if (it == bots_.end() || !accounts_.contains(who)) return false;
  it->second.confirmedFor = who;
  return true;
}

Reply Backend::deviceAction(Account& a, const Value& body, std::string_view action) {
  const std::string hwid = Text(body, "hwid");
  if (hwid.empty()) return Answer(Refusal("Нет идентификатора устройства"), 400);
  if (action == "unregister_device") {
    // Erasing an unknown hwid does nothing, so repeating the request succeeds with the same count.
    a.devices.erase(hwid);
    save();
    return Answer({{"success", true}, {"activeDevices", a.devices.size()}});
  }
  if (action != "register_device") return Answer(Refusal("Неизвестное действие"), 400);
  // A device already linked skips the limit and keeps its stored model, so registering twice is
  // harmless. With a limit of 3 and three devices linked, a fourth is refused.
  if (!a.devices.contains(hwid)) {
    if (static_cast<int64_t>(a.devices.size()) >= a.deviceLimit)
      return Answer({{"success", false}, {"reason", "device_limit"}, {"message", "Достигнут лимит устройств"}});
    a.devices[hwid] = Text(body, "deviceModel");
    save();
  }
  return Answer({{"success", true}, {"activeDevices", a.devices.size()}});
}

// Links an unknown device by itself while there is room, so a client need not send register_device
// first.
Reply Backend::handshake(const Received& r, const Value& body) {
  Account* a = accountOfToken(r);
  if (a == nullptr) return Answer({{"authenticated", false}, {"kicked", true}}, 401);
  const std::string hwid = Text(body, "hwid");
  if (hwid.empty()) return Answer({{"authenticated", false}, {"message", "Нет идентификатора устройства"}}, 400);
  // A device beyond the limit is not let in; one already linked always is.
  if (!a->devices.contains(hwid)) {
    if (static_cast<int64_t>(a->devices.size()) >= a->deviceLimit) {
      return Answer({{"authenticated", false},
                     {"kicked", true},
                     {"requiresAuth", true},
                     {"user", nullptr},
                     {"servers", Value::array()},
                     {"appConfig", {{"apiHosts", Value::array()}, {"motd", "Достигнут лимит устройств"}}}});
    }
    a->devices[hwid] = Text(body, "deviceModel");
    save();
  }
  // An expired subscription does not end the session: the answer is still authenticated, with
  // status "expired" and an empty server list.
  const bool on = active(*a);
  Value user{{"status", on ? "active" : "expired"},
             {"expireAt", UtcText(a->expireAt)},
             {"deviceLimit", a->deviceLimit},
             {"activeDevices", a->devices.size()},
             {"usedTrafficBytes", a->usedTrafficBytes},
             {"trafficLimitBytes", a->trafficLimitBytes}};
  return Answer({{"authenticated", true},
                 {"kicked", false},
                 {"requiresAuth", false},
                 {"user", user},
                 {"servers", on ? DemoServers(options_.network) : Value::array()},
                 // Our hosts carry ports, which a host list from the backend may not.
                 {"appConfig", {{"apiHosts", Value::array()}, {"motd", options_.motd}}}});
}

}  // namespace orlix::devbackend
