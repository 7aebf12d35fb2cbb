/*
 * Holds the market's data and its rules: prices, sale value, drop weights and the draw from a
 * case. DemoCatalogue fills the tables, ToJson turns them into the market answer, and DrawFromCase
 * picks a skin from them. A rarity is an index from 0 to 5 throughout, used unchecked in the
 * arrays; RarityOf turns a text key into one.
 */
#include "testing/devbackend/catalogue.h"

#include <cmath>

namespace orlix::devbackend {

// The pointer leads into skins and is valid only while that vector stays unchanged. An unknown id
// gives null.
const Skin* Catalogue::Find(std::string_view id) const {
  for (const auto& s : skins)
    if (s.id == id) return &s;
  return nullptr;
}

int64_t Catalogue::SaleHours(int rarity) const {
  // Rounds down to whole hours: a 48-hour case at a share of 0.4 gives 19.2, so 19. The small
  // addend keeps a product that lands just below a whole number from losing an hour.
  return static_cast<int64_t>(std::floor(static_cast<double>(caseHours[rarity]) * sellShare + 1e-9));
}

json::Value Catalogue::ToJson() const {
  json::Value value = json::Value::object(), buy = json::Value::object(), cases = json::Value::object();
  for (int r = 0; r < kRarityCount; ++r) {
    const std::string key(kRarities[r]);
    value[key] = caseHours[r];
    buy[key] = buyHours[r];
    json::Value row = json::Value::object();
    // Zero weights are left out, so a case lists only the rarities it can give.
    for (int s = 0; s < kRarityCount; ++s)
      if (weights[r][s] > 0) row[std::string(kRarities[s])] = weights[r][s];
    cases[key] = std::move(row);
  }
  json::Value list = json::Value::array();
  for (const auto& s : skins) {
    json::Value skin{{"id", s.id}, {"rarity", std::string(kRarities[s.rarity])}, {"ru", s.ru}, {"en", s.en}};
    if (s.hidden) skin["hidden"] = true;
    list.push_back(std::move(skin));
  }
  return json::Value{{"version", version}, {"value", value},          {"buy", buy},
                     {"sellShare", sellShare}, {"reserveHours", reserveHours}, {"hero", hero},
                     {"cases", cases},     {"skins", list}};
}

std::optional<int> RarityOf(std::string_view key) {
  for (int r = 0; r < kRarityCount; ++r)
    if (kRarities[r] == key) return r;
  return std::nullopt;
}

Catalogue DemoCatalogue() {
  Catalogue c;
  c.version = "dev-1";
  const int64_t caseHours[] = {24, 48, 72, 96, 120, 120};
  const int64_t buyHours[] = {24, 72, 96, 120, 144, 168};
  // A row's zeros left of its own rarity mean that a case gives nothing less rare than itself. The
  // common row adds up as 8000 + 1600 + 350 + 50 = 10000.
  const int weights[kRarityCount][kRarityCount] = {
      {8000, 1600, 350, 50, 0, 0},   {0, 7800, 1700, 400, 100, 0}, {0, 0, 7800, 1700, 450, 50},
      {0, 0, 0, 7800, 1900, 300},    {0, 0, 0, 0, 9200, 800},      {0, 0, 0, 0, 0, 10000},
  };
  for (int r = 0; r < kRarityCount; ++r) {
    c.caseHours[r] = caseHours[r];
    c.buyHours[r] = buyHours[r];
    for (int s = 0; s < kRarityCount; ++s) c.weights[r][s] = weights[r][s];
  }
  c.sellShare = 0.4;
  c.reserveHours = 72;
  c.hero = {"galaxy", "fat", "eclipse"};
  // Each entry is id, rarity index, Russian and English name, with hidden left false. The ids in
  // hero above have to occur here.
  c.skins = {
      {"plain", 0, "Обычный", "Classic"},       {"orlix", 0, "ORLIX", "ORLIX"},
      {"bee", 0, "Пчёлка", "Bee"},               {"frog", 0, "Лягушка", "Frog"},
      {"strawberry", 0, "Клубничка", "Strawberry"}, {"loaf", 0, "Батон", "Loaf"},
      {"army", 1, "Армейский", "Soldier"},       {"santa", 1, "Дед Мороз", "Santa"},
      {"cowboy", 1, "Ковбой", "Cowboy"},         {"pirate", 1, "Пират", "Pirate"},
      {"dino", 1, "Динозаврик", "Dino"},         {"mafia", 1, "Мафия", "Mafioso"},
      {"sakura", 2, "Сакура", "Sakura"},         {"ninja", 2, "Ниндзя", "Ninja"},
      {"vampire", 2, "Вампир", "Vampire"},       {"millionaire", 2, "Миллионер", "Millionaire"},
      {"king", 3, "Королевский", "Royal"},       {"space", 3, "Космонавт", "Astronaut"},
      {"samurai", 3, "Самурай", "Samurai"},      {"wizard", 3, "Маг", "Wizard"},
      {"cyborg", 3, "Киборг", "Cyborg"},         {"angel", 4, "Ангел", "Angel"},
      {"demon", 4, "Демон", "Demon"},            {"ice", 4, "Ледяной", "Frost"},
      {"fire", 4, "Огненный", "Blaze"},          {"galaxy", 5, "Галактика", "Galaxy"},
      {"fat", 5, "Толстый", "Chonky"},           {"eclipse", 5, "Затмение", "Eclipse"},
  };
  return c;
}

std::optional<std::string> DrawFromCase(const Catalogue& c, int caseRarity, const std::set<std::string>& owned,
                                        std::mt19937_64& rng) {
  std::vector<const Skin*> left[kRarityCount];
  for (const auto& s : c.skins)
    if (s.id != kBasicSkin && !s.hidden && !owned.contains(s.id)) left[s.rarity].push_back(&s);
  int total = 0;
  // Someone who owns every rare skin opens a common case with 8000 + 350 + 50 = 8400, so common
  // skins then drop with 8000 of 8400.
  for (int r = 0; r < kRarityCount; ++r)
    if (!left[r].empty()) total += c.weights[caseRarity][r];
  // Also protects the next line, where a total of 0 would give the distribution an upper bound of
  // -1. A mythic case gets here once all mythic skins are owned.
  if (total == 0) return std::nullopt;
  int x = std::uniform_int_distribution<int>(0, total - 1)(rng);
  for (int r = 0; r < kRarityCount; ++r) {
    // Has to skip the same rarities the sum left out, or x would be spent on weights that are not
    // in total.
    if (left[r].empty() || c.weights[caseRarity][r] == 0) continue;
    x -= c.weights[caseRarity][r];
    // With all rarities available, x = 8100 in a common case becomes 100 after common and -1500
    // after rare, so a rare skin is drawn.
    if (x < 0) {
      auto& pool = left[r];
      // Skins of one rarity are equally likely. This is a second draw from rng, so with a fixed
      // seed the order of the two draws affects the results.
      return pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(rng)]->id;
    }
  }
  return std::nullopt;  // unreachable: x < total
}

}  // namespace orlix::devbackend
