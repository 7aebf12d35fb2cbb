#pragma once
// The casino's outcomes and their odds. A stake of days comes back a number
// of times (or is lost); the jackpot pays a fixed number of days.

#include <cstdint>
#include <random>
#include <string_view>

namespace orlix::devbackend {

inline constexpr int64_t kJackpotDays = 30;

struct CasinoOutcome {
  std::string_view key;
  int weight;      // of 10000
  int multiplier;  // the stake comes back this many times; 0: lost (or the jackpot)

  // Days won (negative when lost) for `stake`.
  int64_t NetDays(int64_t stake) const {
    if (key == "jackpot") return kJackpotDays;
    if (multiplier == 0) return -stake;
    return stake * (multiplier - 1);
  }
};

// With a house edge: the expected return of a stake is below the stake.
inline constexpr CasinoOutcome kCasinoOutcomes[] = {
    {"jackpot", 30, 0}, {"x5", 150, 5}, {"x3", 600, 3}, {"x2", 1500, 2}, {"x1", 3000, 1}, {"lose", 4720, 0},
};

// One spin, by the weights.
inline const CasinoOutcome& DrawCasinoOutcome(std::mt19937_64& rng) {
  int x = std::uniform_int_distribution<int>(0, 9999)(rng);
  for (const auto& o : kCasinoOutcomes)
    if ((x -= o.weight) < 0) return o;
  return kCasinoOutcomes[std::size(kCasinoOutcomes) - 1];
}

}  // namespace orlix::devbackend
