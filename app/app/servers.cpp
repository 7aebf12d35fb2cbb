/*
 * Turns the handshake's servers into a display list and a map for lookup by id. serverTable drops
 * entries without an outbound definition, then splitFlag takes the flags out of each name and asks
 * countryByName when there was none, while isWL judges the untouched name. Names are handled as
 * runes rather than bytes, because flags, the middle dot and Cyrillic letters take several bytes
 * each. The country table is the only shared data and is never changed after it is built.
 */
#include "app/app/servers.h"

#include <array>

#include "app/app/letters.h"
#include "common/strings.h"

namespace orlix::app {
namespace {

// The indicators follow each other in alphabetical order, so the distance from this one gives the
// letter: 0x1F1E9 - 0x1F1E6 = 3, which is "D".
constexpr char32_t kFirstIndicator = 0x1F1E6;  // regional indicator A
constexpr char32_t kLastIndicator = 0x1F1FF;   // regional indicator Z

bool IsIndicator(char32_t r) { return r >= kFirstIndicator && r <= kLastIndicator; }

// The runes of `s` with their bytes; a byte that is not UTF-8 is a rune of
// its own (U+FFFD) and keeps its byte.
struct Rune {
  char32_t value;
  // Points into the string given to Runes, which must outlive the result.
  std::string_view bytes;
};
std::vector<Rune> Runes(std::string_view s) {
  std::vector<Rune> out;
  while (!s.empty()) {
    char32_t r;
    size_t n = DecodeUtf8(s, &r);
    // The step has to be at least one byte, or the loop would never end on a bad byte.
    if (n == 0) {
      r = 0xFFFD;
      n = 1;
    }
    out.push_back({r, s.substr(0, n)});
    s.remove_prefix(n);
  }
  return out;
}

// Trims the runes of `cut` from both ends of `s`.
std::string_view Trim(std::string_view s, std::u32string_view cut) {
  // Comparing runes keeps a cut character such as "·", two bytes in UTF-8, from taking a byte of
  // another letter.
  std::vector<Rune> runes = Runes(s);
  size_t first = 0, last = runes.size();
  while (first < last && cut.find(runes[first].value) != std::u32string_view::npos) ++first;
  while (last > first && cut.find(runes[last - 1].value) != std::u32string_view::npos) --last;
  if (first == last) return {};
  // The runes lie back to back in the source, so the result is one view into it and nothing is
  // copied.
  const char* begin = runes[first].bytes.data();
  const char* end = runes[last - 1].bytes.data() + runes[last - 1].bytes.size();
  return std::string_view(begin, static_cast<size_t>(end - begin));
}

struct CountryRow {
  const char* code;
  std::vector<std::string_view> fragments;
};

// Rows are tried from the top and the first match wins, so the order matters: "russia via usa"
// gives US because that row stands above RU. Fragments must be lowercase, as the names compared
// with them are. Many are word stems, so "герман" matches both "германия" and "германии".
const std::vector<CountryRow>& CountryTable() {
  static const std::vector<CountryRow> table = {
      {"DE", {"герман", "germany"}},
      {"FI", {"финлян", "finland"}},
      {"NL", {"нидерл", "netherlands", "голланд", "holland"}},
      {"SE", {"швец", "sweden"}},
      {"EE", {"эстон", "estonia"}},
      {"AL", {"албан", "albania"}},
      {"PL", {"польш", "poland"}},
      {"AU", {"австрал", "australia"}},
      {"AT", {"австри", "austria"}},
      {"US", {"сша", "америк", "united states", "usa"}},
      {"GB", {"британ", "великобр", "англи", "united kingdom", "england", "london", "лондон"}},
      {"FR", {"франц", "france"}},
      {"ES", {"испан", "spain"}},
      {"IT", {"итал", "italy"}},
      {"CH", {"швейцар", "switzerland"}},
      {"BE", {"бельг", "belgium"}},
      {"PT", {"португал", "portugal"}},
      {"IE", {"ирланд", "ireland"}},
      {"NO", {"норвег", "norway"}},
      {"DK", {"дани", "denmark"}},
      {"IS", {"исланд", "iceland"}},
      {"CZ", {"чехи", "czech"}},
      {"LV", {"латви", "latvia"}},
      {"LT", {"литв", "lithuania"}},
      {"RU", {"росси", "russia"}},
      {"UA", {"украин", "ukraine"}},
      {"MD", {"молдов", "moldova"}},
      {"RO", {"румын", "romania"}},
      {"BG", {"болгар", "bulgaria"}},
      {"HU", {"венгр", "hungary"}},
      {"RS", {"серби", "serbia"}},
      {"GR", {"греци", "greece"}},
      {"LU", {"люксемб", "luxembourg"}},
      {"TR", {"турци", "turkey", "türkiye"}},
      {"KZ", {"казах", "kazakhstan"}},
      {"AM", {"армени", "armenia"}},
      {"GE", {"грузи", "georgia"}},
      {"AE", {"оаэ", "эмират", "emirates", "uae", "dubai", "дубай"}},
      {"IL", {"израил", "israel"}},
      {"IN", {"индия", "индии", "india"}},
      {"JP", {"япони", "japan"}},
      {"KR", {"коре", "korea"}},
      {"SG", {"сингап", "singapore"}},
      {"HK", {"гонконг", "hong kong"}},
      {"TW", {"тайван", "taiwan"}},
      {"VN", {"вьетнам", "vietnam"}},
      {"TH", {"таиланд", "тайланд", "thailand"}},
      {"ID", {"индонез", "indonesia"}},
      {"CA", {"канад", "canada"}},
      {"MX", {"мексик", "mexico"}},
      {"BR", {"бразил", "brazil"}},
      {"AR", {"аргент", "argentina"}},
  };
  return table;
}

// These match anywhere in the lowered name. A bare "wl" would also match "Bowl", so it is left to
// HasWordWL.
constexpr std::array<std::string_view, 7> kWhiteListFragments = {
    "whitelist", "white list", "wl bypass", "wl-bypass", "wl_bypass", "обход белых", "lte"};

bool IsW(char32_t r) { return r == 'w' || r == 'W'; }
bool IsL(char32_t r) { return r == 'l' || r == 'L'; }

// "wl" in any letter case with no letter or number right before or after it.
bool HasWordWL(std::string_view name) {
  std::vector<Rune> runes = Runes(name);
  // Written as i + 1 < size because size - 1 would wrap around for an empty name.
  for (size_t i = 0; i + 1 < runes.size(); ++i) {
    if (!IsW(runes[i].value) || !IsL(runes[i + 1].value)) continue;
    // In "NL WL" the pair starts at rune 3, after a blank, and ends the name, so it counts. In
    // "WL2" the digit after it makes it part of a longer word.
    bool startsWord = i == 0 || !isLetterOrNumber(runes[i - 1].value);
    bool endsWord = i + 2 == runes.size() || !isLetterOrNumber(runes[i + 2].value);
    if (startsWord && endsWord) return true;
  }
  return false;
}

}  // namespace

NameSplit splitFlag(std::string_view name) {
  std::vector<Rune> runes = Runes(name);
  NameSplit out;
  // Kept apart from the country text because any flag, even one of no known country such as "ZZ",
  // stops the lookup by name.
  bool flagged = false;
  std::string kept;
  for (size_t i = 0; i < runes.size(); ++i) {
    // Pairs are taken from the left: of three indicators in a row the first two make a flag and
    // the third stays in the name.
    if (IsIndicator(runes[i].value) && i + 1 < runes.size() && IsIndicator(runes[i + 1].value)) {
      if (!flagged) {
        out.country.push_back(static_cast<char>('A' + (runes[i].value - kFirstIndicator)));
        out.country.push_back(static_cast<char>('A' + (runes[i + 1].value - kFirstIndicator)));
        flagged = true;
      }
      // Steps over the second indicator of the pair; the loop's own step passes the first.
      ++i;
      continue;
    }
    kept.append(runes[i].bytes);
  }
  // Taking out a flag can leave separators at the edge: "| 🇺🇸 - New York ·" becomes "|  - New York
  // ·" and is trimmed to "New York". Tabs and line breaks are not in the cut set; Fields removes
  // those.
  std::string_view trimmed = Trim(kept, U" |\u00B7-");
  for (std::string_view piece : Fields(trimmed)) {
    if (!out.name.empty()) out.name.push_back(' ');
    out.name.append(piece);
  }
  // The lookup comes after the blanks are joined, so that "Hong  Kong" contains the fragment "hong
  // kong".
  if (!flagged) out.country = countryByName(ToLower(out.name));
  return out;
}

// The caller must lower the name first. An empty name finds nothing, since no fragment is empty.
std::string countryByName(std::string_view lowerName) {
  for (const auto& row : CountryTable()) {
    for (std::string_view fragment : row.fragments) {
      if (lowerName.find(fragment) != std::string_view::npos) return row.code;
    }
  }
  return "";
}

bool isWL(std::string_view name) {
  const std::string lower = ToLower(name);
  for (std::string_view fragment : kWhiteListFragments) {
    if (lower.find(fragment) != std::string::npos) return true;
  }
  // Gets the original name, as it accepts both letter cases itself.
  return HasWordWL(name);
}

json::Value ToJson(const Server& s) {
  return json::ObjectWriter()
      .Set("id", s.id)
      .Set("name", s.name)
      .Set("country", s.country)
      .Set("ai", s.ai)
      .Set("games", s.games)
      .SetOmitEmpty("mobile", s.mobile)
      .Take();
}

Result<void> FromJson(const json::Value& v, Server& s) {
  return json::ObjectReader(v)
      .Get("id", s.id)
      .Get("name", s.name)
      .Get("country", s.country)
      .Get("ai", s.ai)
      .Get("games", s.games)
      .Get("mobile", s.mobile)
      .Finish();
}

namespace {

// No definition at all, or an empty one (null, "", {} or []).
bool EmptyOutbound(const json::Value& v) {
  if (v.is_null()) return true;
  // Strings need their own test, because the JSON library's empty() is false for a string even
  // when it has no text.
  if (v.is_string()) return v.get_ref<const std::string&>().empty();
  // A number or a boolean is not empty here and counts as a definition.
  return (v.is_object() || v.is_array()) && v.empty();
}

}  // namespace

ServerTable serverTable(const std::vector<api::HSServer>& servers) {
  ServerTable table;
  for (const auto& hs : servers) {
    if (EmptyOutbound(hs.outboundConfig)) continue;
    NameSplit split = splitFlag(hs.name);
    Server s;
    s.id = hs.id;
    s.name = split.name;
    s.country = split.country;
    // Reads the raw name because a flag also separates words: "A🇷🇺WL" holds the word "WL", but
    // without its flag it would read "AWL".
    s.mobile = isWL(hs.name);
    // Without tabs both marks stay false.
    if (hs.tabs) {
      s.ai = hs.tabs->ai;
      s.games = hs.tabs->games;
    }
    table.list.push_back(s);
    // Overwrites an earlier entry of the same id, while the list above keeps both rows.
    table.byId.insert_or_assign(hs.id, KnownServer{hs, split.name});
  }
  return table;
}

}  // namespace orlix::app
