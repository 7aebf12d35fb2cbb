/*
 * Runs the list parser and the file builder on short texts in memory. Parser tests compare the
 * rules or the exact error text, so they also fix which check speaks first when a line breaks
 * several rules. The builder's output is read back with FindSite.
 */
#include "engine/geo/sitelist.h"

#include <gtest/gtest.h>

namespace orlix::engine::geo {
namespace {

// Borrows the string, which must outlive the span.
std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The text mixes capitals, indentation, a comment after a rule, a CRLF line end and a last line
// without a newline; none of these may reach the values.
TEST(SiteList, ReadsRulesAndSkipsComments) {
  auto rules = ParseSiteList(
      "# Russian services\n"
      "\n"
      "domain:VK.com\n"
      "  full:mail.Yandex.com   # the name alone\r\n"
      "domain:xn--80adxhks\n"
      "domain:yandex");
  ASSERT_TRUE(rules) << rules.error().Text();
  ASSERT_EQ(rules->size(), 4u);
  EXPECT_EQ((*rules)[0].type, DomainType::kDomain);
  EXPECT_EQ((*rules)[0].value, "vk.com");
  EXPECT_EQ((*rules)[1].type, DomainType::kFull);
  EXPECT_EQ((*rules)[1].value, "mail.yandex.com");
  EXPECT_EQ((*rules)[3].value, "yandex");
}

TEST(SiteList, BadLinesNameTheirLine) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"vk.com", R"(line 1: "vk.com" is neither "domain:NAME" nor "full:NAME")"},
      {"# x\nkeyword:vk", R"(line 2: "keyword:vk" is neither "domain:NAME" nor "full:NAME")"},
      {"domain:", R"(line 1: "domain:": no name)"},
      {"domain:вк.рф", "line 1: \"domain:вк.рф\": not ASCII (write the name in its xn-- form)"},
      {"domain:vk..com", R"(line 1: "domain:vk..com": empty label)"},
      {"domain:.vk.com", R"(line 1: "domain:.vk.com": empty label)"},
      {"full:vk.com.", R"(line 1: "full:vk.com.": empty label)"},
      {"domain:-vk.com", R"(line 1: "domain:-vk.com": label starts or ends with "-")"},
      {"domain:vk_1.com", R"(line 1: "domain:vk_1.com": character "_")"},
      {"domain:vk com", R"(line 1: "domain:vk com": character " ")"},
      {"domain:" + std::string(64, 'a') + ".com", "line 1: \"domain:" + std::string(64, 'a') + ".com\": label longer than 63 characters"},
      {"domain:" + std::string(250, 'a') + ".com", "line 1: \"domain:" + std::string(250, 'a') + ".com\": name longer than 253 characters"},
      {"domain:vk.com\nfull:vk.com\ndomain:VK.COM", "line 3: repeats line 1"},
  };
  for (const auto& c : cases) {
    auto rules = ParseSiteList(c.text);
    ASSERT_FALSE(rules) << c.text;
    EXPECT_EQ(rules.error().Text(), c.error);
  }
}

TEST(SiteList, FileHasOneEntryPerListInUpperCase) {
  auto file = BuildSiteFile({{"category-ru", "domain:vk.com\nfull:ya.example\n"}, {"other", "domain:example.org"}});
  ASSERT_TRUE(file) << file.error().Text();
  auto ru = FindSite(bytes(*file), "CATEGORY-RU");
  ASSERT_TRUE(ru) << ru.error().Text();
  ASSERT_EQ(ru->size(), 2u);
  EXPECT_EQ((*ru)[1].type, DomainType::kFull);
  // Found by its lower-case code although the file holds it in upper case, so the lookup ignores
  // case.
  EXPECT_TRUE(FindSite(bytes(*file), "other"));
  EXPECT_EQ(file->find("category-ru"), std::string::npos);
  auto bad = BuildSiteFile({{"category-ru", "domain:vk.com\nvk.com\n"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), R"(category-ru: line 2: "vk.com" is neither "domain:NAME" nor "full:NAME")");
}

}  // namespace
}  // namespace orlix::engine::geo
