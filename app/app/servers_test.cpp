/*
 * Runs the server name parsing, the white-list mark, the letter table and the building of the
 * server table against fixed inputs and expected results. The tests share no state and can run in
 * any order. The case tables use EXPECT with the input as the message, so one failing row names
 * itself and the rest still run. The country fragments are repeated here on purpose of comparison,
 * so a changed or removed fragment in the code shows up as a failure.
 */
#include "app/app/servers.h"

#include <gtest/gtest.h>

#include "app/app/letters.h"

namespace orlix::app {
namespace {

// Each case gives the raw name, the expected country and the expected display name. The country
// comes from a flag in some rows and from the words in others.
TEST(SplitFlag, FlagsLeaveTheNameAndTheFirstGivesTheCountry) {
  struct Case {
    std::string name, country, display;
  };
  // In the third row both flags go but only the first sets the country, and the arrow stays
  // because it is not trimmed. The row with \xff\xfe shows that bytes which are not UTF-8 survive
  // unchanged and do not hide "Лондон" from the lookup.
  const std::vector<Case> cases = {
      {"🇩🇪 Германия", "DE", "Германия"},
      {"Германия", "DE", "Германия"},
      {"🇩🇪🇫🇮 Германия → Финляндия", "DE", "Германия → Финляндия"},
      {"🇫🇮 Helsinki 🇸🇪", "FI", "Helsinki"},
      {"Server 🇳🇱 Amsterdam", "NL", "Server Amsterdam"},
      {"| 🇺🇸 - New York ·", "US", "New York"},
      {"--||·· Tokyo ··||--", "", "Tokyo"},
      {"🇯🇵", "JP", ""},
      {"", "", ""},
      {"  Fin\t\tland   1 \n", "", "Fin land 1"},
      // A lone regional indicator is kept; the name decides the country.
      {"🇩 Германия", "DE", "🇩 Германия"},
      // Three indicators: the first two are a flag, the third is alone.
      {"🇩🇪🇫 Berlin", "DE", "🇫 Berlin"},
      // A flag that is not a country still gives its two letters.
      {"🇿🇿 Nowhere", "ZZ", "Nowhere"},
      {"Server 1", "", "Server 1"},
      {"Сервер \xff\xfe Лондон", "GB", "Сервер \xff\xfe Лондон"},
      {"🇬🇧 Лондон | Premium", "GB", "Лондон | Premium"},
  };
  for (const auto& c : cases) {
    NameSplit got = splitFlag(c.name);
    EXPECT_EQ(got.country, c.country) << c.name;
    EXPECT_EQ(got.name, c.display) << c.name;
  }
}

// Also guards the row order: a fragment that an earlier row catches would come back with the wrong
// code.
TEST(CountryByName, EveryFragmentOfTheTableFindsItsCountry) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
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
  size_t fragments = 0;
  for (const auto& [code, list] : table) {
    for (const auto& f : list) {
      EXPECT_EQ(countryByName(f), code) << f;
      // Puts the fragment between other words, so a lookup that compared only whole names or their
      // beginnings would fail.
      EXPECT_EQ(countryByName("сервер " + f + " 2"), code) << f << " inside a name";
      ++fragments;
    }
  }
  // Keeps rows from dropping out of this copy unnoticed. A fragment added to the copy must raise
  // the number; one added only to the code's table is not noticed here.
  EXPECT_EQ(fragments, 120u);
  EXPECT_EQ(countryByName("server 1"), "");
  EXPECT_EQ(countryByName(""), "");
}

// Goes through splitFlag rather than countryByName, because these names need lowering and joined
// blanks before the lookup.
TEST(CountryByName, TheFirstRowThatMatchesDecides) {
  // "Georgia, USA" contains fragments of both GE and US, and US wins as the higher row. "TÜRKİYE"
  // matches only if ToLower turns the dotted capital "İ" into a plain "i", since the fragment is
  // "türkiye".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Австралия", "AU"}, {"Австрия", "AT"},          {"Russia via USA", "US"},
      {"Индонезия", "ID"}, {"Индия", "IN"},            {"Georgia, USA", "US"},
      {"Южная Корея", "KR"}, {"ОАЭ Дубай", "AE"},      {"TÜRKİYE", "TR"},
      {"Великобритания", "GB"}, {"GERMANY 🔥 fast", "DE"}, {"Hong  Kong", "HK"},
  };
  for (const auto& [name, code] : cases) EXPECT_EQ(splitFlag(name).country, code) << name;
}

// The cases reach both ways of matching: "Finland | LTE" is found by a fragment, while "NL WL"
// holds none and needs the word search.
TEST(IsWL, WhiteListServersAreFoundByFragmentOrByTheWordWL) {
  // In the false rows a letter or number touches "wl", as in "Bowl" and "1WL". The neighbours
  // outside ASCII catch a check that looks at single bytes or at Latin letters only. The
  // full-width "ＷＬ" has no such neighbour; it fails because only the ASCII letters are compared.
  // In "🇷🇺WL" the flag is neither letter nor number, so the word starts right after it.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Finland | LTE", true},
      {"NL WL", true},
      {"WL", true},
      {"wl", true},
      {"Wl-1", true},
      {"(wL)", true},
      {"🇷🇺WL", true},
      {"Россия — обход белых списков", true},
      {"White List DE", true},
      {"WHITELIST", true},
      {"NL wl_bypass", true},
      {"NL WL-Bypass", true},
      {"Bowl", false},
      {"wlan", false},
      {"1WL", false},
      {"WL2", false},
      {"ЖWL", false},
      {"WLж", false},
      {"éwl", false},
      {"\u0661wl", false},  // an Arabic-Indic digit is a number
      {"\u00b2wl", false},  // so is a superscript two
      {"wl\u216b", false},  // and a Roman numeral
      {"wl\u02b0", false},  // a modifier letter is a letter
      {"ＷＬ", false},
      {"Netherlands 1", false},
      {"", false},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(isWL(name), want) << name;
}

TEST(Letters, TheTableKnowsLettersAndNumbersOfEveryPlane) {
  // The last two code points lie above U+FFFF, so a table or a parameter cut to 16 bits would fail
  // here.
  for (char32_t r : {U'a', U'Z', U'0', U'ж', U'Ё', U'ß', U'中', U'\u0661', U'\u00b2', U'\U00020000', U'\U0001D400'})
    EXPECT_TRUE(isLetterOrNumber(r)) << static_cast<uint32_t>(r);
  // Two of these matter to the word search: U+1F1E9 is half of a flag, and U+FFFD stands for a
  // byte that is not UTF-8. Both have to count as word boundaries.
  for (char32_t r : {U' ', U'-', U'_', U'|', U'\u00b7', U'\U0001F1E9', U'\uFFFD', U'\0', U'\U0010FFFF'})
    EXPECT_FALSE(isLetterOrNumber(r)) << static_cast<uint32_t>(r);
}

// Covers the filter, the order of the list, the marks and the handling of a repeated id in one
// handshake.
TEST(ServerTable, ListsConnectableServersAndKeepsTheLastOfAnId) {
  // The tabs may be left out, which stands for a server that came without them.
  auto server = [](std::string id, std::string name, json::Value outbound, std::optional<api::HSTabs> tabs = {}) {
    return api::HSServer{std::move(id), std::move(name), std::move(outbound), tabs};
  };
  // A pair in double braces becomes the object {"protocol": "vless"}, not an array. The table only
  // asks whether the definition is empty, so any filled object would do.
  const json::Value vless = {{"protocol", "vless"}};
  // Seven servers go in. Ids 2 to 5 carry the four empty forms, null, {}, "" and [], and drop out,
  // which leaves 1, 6 and 1 again.
  const std::vector<api::HSServer> handshake = {
      server("1", "🇩🇪 Германия", vless, api::HSTabs{true, false}),
      server("2", "Empty", json::Value()),
      server("3", "Empty object", json::Value::object()),
      server("4", "Empty text", ""),
      server("5", "Empty list", json::Value::array()),
      server("6", "🇫🇮 Finland | LTE", {{"protocol", "vmess"}}, api::HSTabs{false, true}),
      server("1", "Германия 2", {{"protocol", "trojan"}}),
  };
  ServerTable t = serverTable(handshake);
  ASSERT_EQ(t.list.size(), 3u);
  // Compares parsed JSON, so the order of keys within an object does not matter but an extra key
  // does: "mobile": false in the first row would fail. The second server with id 1 has no tabs,
  // and its false "ai" shows that nothing carries over from the first.
  EXPECT_EQ(json::Encode(t.list), json::Value::parse(R"([
    {"id":"1","name":"Германия","country":"DE","ai":true,"games":false},
    {"id":"6","name":"Finland | LTE","country":"FI","ai":false,"games":true,"mobile":true},
    {"id":"1","name":"Германия 2","country":"DE","ai":false,"games":false}])"));
  // Has to stop the test on failure, as at() throws for a missing id.
  ASSERT_EQ(t.byId.size(), 2u);
  // The whole handshake record is replaced, so the outbound definition and the display name come
  // from the same, later server.
  EXPECT_EQ(t.byId.at("1").hs.outboundConfig, json::Value({{"protocol", "trojan"}}));
  EXPECT_EQ(t.byId.at("1").displayName, "Германия 2");
  EXPECT_EQ(t.byId.at("6").displayName, "Finland | LTE");
  EXPECT_TRUE(serverTable({}).list.empty());
}

}  // namespace
}  // namespace orlix::app
