#pragma once
// The cat market of the development backend: prices in hours of
// subscription, the drop weights of each case and the skins, with the rules
// that decide what a case gives. The page ships the same skins, so every
// skin here has a picture there.

#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace orlix::devbackend {

// The rarities in their order; an index into kRarities is a rarity.
inline constexpr std::string_view kRarities[] = {"common", "rare", "super", "epic", "legend", "mythic"};
inline constexpr int kRarityCount = 6;
// Case weights of one case add up to this.
inline constexpr int kWeightTotal = 10000;

struct Skin {
  std::string id;
  int rarity = 0;
  std::string ru, en;
  bool hidden = false;  // no longer sold or dropped
};

struct Catalogue {
  std::string version;
  int64_t caseHours[kRarityCount] = {};
  int64_t buyHours[kRarityCount] = {};
  // weights[case][skin rarity], each row adding up to kWeightTotal.
  int weights[kRarityCount][kRarityCount] = {};
  double sellShare = 0;
  int64_t reserveHours = 0;
  std::vector<std::string> hero;
  std::vector<Skin> skins;

  const Skin* Find(std::string_view id) const;
  // What a sold skin of `rarity` pays back.
  int64_t SaleHours(int rarity) const;
  // The answer of "GET /api/v1/client/cat-market".
  json::Value ToJson() const;
};

// The skin everyone owns; it never drops and cannot be sold.
inline constexpr std::string_view kBasicSkin = "plain";

// The catalogue the development backend sells.
Catalogue DemoCatalogue();

// The rarity named `key`, or nothing.
std::optional<int> RarityOf(std::string_view key);

// What opening the case of `caseRarity` gives someone who owns `owned`: a
// skin not owned yet, drawn by the case's weights among the rarities that
// still have such skins (the weights of exhausted rarities are left out, so
// the others keep their proportions). Nothing when the case has nothing left.
std::optional<std::string> DrawFromCase(const Catalogue& c, int caseRarity, const std::set<std::string>& owned,
                                        std::mt19937_64& rng);

}  // namespace orlix::devbackend
