// The cat shop and the casino: both pay with subscription time, refuse what
// the rules refuse and draw outcomes by their published odds.

#include "testing/devbackend/backend.h"
#include "testing/devbackend/casino.h"
#include "testing/devbackend/request.h"

namespace orlix::devbackend {
namespace {

using json::Value;

constexpr int kSpinsPerDay = 5;
constexpr int64_t kCasinoReserveDays = 3;  // left on the subscription after a lost stake
// Stakes in days. A stake outside this list is refused before the balance is looked at.
const int64_t kStakes[] = {1, 3, 5, 7};

}  // namespace

// Adds the current skins and hours to an answer, so refusals also bring the app up to date. The
// basic skin is put first here and is not taken from the account's owned set.
Value Backend::shopState(const Account& a, Value answer) {
  Value owned = Value::array({std::string(kBasicSkin)});
  for (const auto& s : a.owned) owned.push_back(s);
  answer["owned"] = std::move(owned);
  answer["hours"] = hoursLeft(a);
  return answer;
}

// Checks run from who is asking, through action and subscription, to price and balance. Each
// refusal returns before the account changes, so nothing has to be undone.
Reply Backend::catShop(const Received& r, const Value& body) {
  Account* a = accountOfToken(r);
  if (a == nullptr) return Answer({{"ok", false}, {"reason", "auth"}}, 403);
  auto refuse = [&](const char* reason) { return Answer(shopState(*a, {{"ok", false}, {"reason", reason}})); };
  if (a->telegramId == 0 || Integer(body, "telegramId") != a->telegramId) return refuse("auth");
  const std::string action = Text(body, "action");
  // Answered before the subscription check, so an account whose time has run out can still see its
  // skins.
  if (action == "state") return Answer(shopState(*a, {{"ok", true}}));
  if (action != "open" && action != "buy" && action != "sell") return refuse("action");
  if (!active(*a)) return refuse("no_sub");
  // The price the app showed its user. If it is absent or differs from the catalogue, the request
  // is refused and nobody pays an unexpected price.
  const std::optional<int64_t> expected = Integer(body, "expectedHours");
  const int64_t left = hoursLeft(*a);

  if (action == "open") {
    auto rarity = RarityOf(Text(body, "box"));
    if (!rarity) return refuse("case");
    const int64_t price = catalogue_.caseHours[*rarity];
    if (expected != price) return refuse("price");
    if (left - price < catalogue_.reserveHours) return refuse("too_few_days");
    // The draw comes before the payment, so a case with nothing left to give costs nothing.
    std::optional<std::string> won = DrawFromCase(catalogue_, *rarity, a->owned, rng_);
    if (!won) return refuse("complete");
    // Asked last, so a request refused for another reason never reaches the payment guard.
    if (busyPaying(*a)) return refuse("busy");
    addHours(*a, -price);
    a->owned.insert(*won);
    // Saved after both changes, so the store gets the charge and the skin together.
    save();
    return Answer(shopState(*a, {{"ok", true}, {"skin", *won}}));
  }

  const Skin* skin = catalogue_.Find(Text(body, "skin"));
  if (skin == nullptr) return refuse("skin");
  if (action == "buy") {
    // A hidden skin gets the same answer as an unknown one. Only buying checks this; an owned one
    // can be sold.
    if (skin->hidden) return refuse("skin");
    if (skin->id == kBasicSkin || a->owned.contains(skin->id)) return refuse("owned");
    const int64_t price = catalogue_.buyHours[skin->rarity];
    if (expected != price) return refuse("price");
    if (left - price < catalogue_.reserveHours) return refuse("too_few_days");
    if (busyPaying(*a)) return refuse("busy");
    addHours(*a, -price);
    a->owned.insert(skin->id);
    save();
    return Answer(shopState(*a, {{"ok", true}, {"skin", skin->id}}));
  }
  // sell
  if (skin->id == kBasicSkin || !a->owned.contains(skin->id)) return refuse("not_owned");
  const int64_t pays = catalogue_.SaleHours(skin->rarity);
  if (expected != pays) return refuse("price");
  if (busyPaying(*a)) return refuse("busy");
  addHours(*a, pays);
  a->owned.erase(skin->id);
  save();
  return Answer(shopState(*a, {{"ok", true}}));
}

// Also starts a new day's count, which is why it takes the account by non-const reference.
Value Backend::casinoStateOf(Account& a) {
  const int64_t now = nowSeconds();
  const int64_t today = now / 86400;
  if (a.spinsDay != today) {
    a.spinsDay = today;
    a.spinsUsed = 0;
  }
  const int64_t leftDays = hoursLeft(a) / 24;
  const int spinsLeft = kSpinsPerDay - a.spinsUsed;
  Value stakes = Value::array(), all = Value::array(), odds = Value::object();
  for (int64_t s : kStakes) {
    all.push_back(s);
    // With 10 days left a stake of 7 leaves 3 and is offered; with 9 it is not.
    if (leftDays - s >= kCasinoReserveDays) stakes.push_back(s);
  }
  for (const auto& o : kCasinoOutcomes) odds[std::string(o.key)] = o.weight;
  Value state{{"success", true},
              {"canPlay", active(a) && !stakes.empty()},
              {"leftDays", leftDays},
              {"stakes", stakes},
              {"allStakes", all},
              {"spinsLeft", spinsLeft},
              {"spinsTotal", kSpinsPerDay},
              {"odds", odds},
              {"jackpotDays", kJackpotDays}};
  if (spinsLeft == 0) {
    state["reason"] = "cooldown";
    // Midnight UTC, when the day number changes and the count starts again.
    state["nextAt"] = UtcText((today + 1) * 86400);
  }
  return state;
}

Reply Backend::casinoState(const Received& r, const std::string& query) {
  Account* a = accountOfToken(r);
  if (a == nullptr) return Answer({{"success", false}, {"reason", "auth"}}, 403);
  if (a->telegramId == 0 || QueryValue(query, "telegramId") != std::to_string(a->telegramId))
    return Answer({{"success", false}, {"reason", "auth"}});
  if (!active(*a)) return Answer({{"success", false}, {"reason", "no_sub"}});
  return Answer(casinoStateOf(*a));
}

Reply Backend::casinoSpin(const Received& r, const Value& body) {
  Account* a = accountOfToken(r);
  if (a == nullptr) return Answer({{"ok", false}, {"reason", "auth"}}, 403);
  auto refuse = [&](const char* reason) { return Answer({{"ok", false}, {"reason", reason}}); };
  if (a->telegramId == 0 || Integer(body, "telegramId") != a->telegramId) return refuse("auth");
  if (!active(*a)) return refuse("no_sub");
  const std::optional<int64_t> stake = Integer(body, "stake");
  if (!stake || std::find(std::begin(kStakes), std::end(kStakes), *stake) == std::end(kStakes)) return refuse("bad_stake");
  // Must come before the spin check: it clears yesterday's count, without which a new day would
  // still read as used up.
  Value state = casinoStateOf(*a);
  if (state["spinsLeft"].get<int>() <= 0) return refuse("cooldown");
  if (state["leftDays"].get<int64_t>() - *stake < kCasinoReserveDays) return refuse("too_few_days");
  if (busyPaying(*a)) return refuse("busy");

  // Drawn only after all refusals, so a refused spin uses no random numbers.
  const CasinoOutcome& won = DrawCasinoOutcome(rng_);
  const int64_t delta = won.NetDays(*stake);
  // The net result is in days and the balance in hours: losing a stake of 3 takes off 72.
  addHours(*a, delta * 24);
  ++a->spinsUsed;
  save();
  return Answer({{"ok", true},
                 {"outcome", std::string(won.key)},
                 {"stake", *stake},
                 {"delta", delta},
                 {"spinsLeft", kSpinsPerDay - a->spinsUsed},
                 {"leftDays", hoursLeft(*a) / 24}});
}

}  // namespace orlix::devbackend
