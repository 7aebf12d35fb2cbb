/*
 * Checks the version order, the installer name pattern, the choice made by Pick and the move to
 * another release server. Most tests are tables of cases that print their input or name on
 * failure. For Pick, the helpers Asset, Rel and List build release JSON that is acceptable by
 * default, so that a case spoils one property and a refusal can be put down to that property.
 */
#include "service/update/release.h"

#include <gtest/gtest.h>

#include "common/json.h"

namespace orlix::update {
namespace {

TEST(Compare, Table) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"v1.2.3", "1.2.3", 0},
      {"1.2.3", "1.2.3-rc.1", 1},
      {"1.2.3-rc.2", "1.2.3-rc.10", -1},
      {"1.2.3-alpha", "1.2.3-1", 1},
      {"1.2", "1.2.0", 0},
      {"1.0.1", "1.0.2", -1},
      {"1.10.0", "1.9.9", 1},
      {"2.0.0", "1.99.99", 1},
      {"1.2.3.4", "1.2.3.5", 0},  // components past the third are ignored
      {"1.2.x", "1.2.0", 0},      // unparsable counts as 0
      {"", "0.0.0", 0},
      {"v", "0", 0},
      {"vv1.0.0", "0.0.0", 0},  // only one "v" is dropped
      {"999999999999.0.0", "1.0.0", 1},
      {"99999999999999999999999.0.0", "0.0.0", 0},  // too large to parse
      {"1.2.3-", "1.2.3", 0},                        // an empty pre-release part is none
      {"1.2.3-a.b", "1.2.3-a", 1},
      {"1.2.3-a", "1.2.3-a.b", -1},
      {"1.2.3-beta.1", "1.2.3-beta.1", 0},
      {"1.2.3-123456789012345678901234567890", "1.2.3-99", 1},
      {"1.2.3-007", "1.2.3-7", 0},
      {"1.2.3-B", "1.2.3-a", -1},  // byte order
      {"1.1.0-beta.1", "1.0.1", 1},
  };
  // Each pair is also compared the other way round and must give the negated result, so the table
  // needs no mirrored rows and an order that depends on the side of an argument shows up.
  for (const auto& c : cases) {
    EXPECT_EQ(Compare(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(Compare(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

// Refused names differ from a good one in a single respect where possible: a missing or extra
// component, a leading "v", a character outside the pre-release set, a changed case or something
// after the suffix.
TEST(InstallerVersion, Table) {
  struct Case {
    const char* name;
    const char* want;  // null: not an installer
  } cases[] = {
      {"ORLIX.net-Setup-1.2.3.exe", "1.2.3"},
      {"ORLIX.net-Setup-10.20.30-beta.1.exe", "10.20.30-beta.1"},
      {"ORLIX.net-Setup-1.2.3-rc.1.2.exe", "1.2.3-rc.1.2"},
      {"ORLIX.net-Setup-1.2.3-.exe", nullptr},
      {"ORLIX.net-Setup-1.2.exe", nullptr},
      {"ORLIX.net-Setup-1.2.3.4.exe", nullptr},
      {"ORLIX.net-Setup-v1.2.3.exe", nullptr},
      {"ORLIX.net-Setup-1.2.3-beta_1.exe", nullptr},
      {"ORLIX.net-Setup-1.2.3-beta-1.exe", nullptr},
      {"ORLIX.net-Setup-1.2.3.exe.sig", nullptr},
      {"orlix.net-setup-1.2.3.exe", nullptr},
      {"ORLIXXnet-Setup-1.2.3.exe", nullptr},
      {"ORLIX.net-Setup-1..3.exe", nullptr},
      {"ORLIX.net-Setup-.exe", nullptr},
      {"ORLIX.net-Setup-1.2.3.EXE", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto v = InstallerVersion(c.name);
    if (c.want == nullptr) {
      EXPECT_FALSE(v) << c.name;
    } else {
      // ASSERT rather than EXPECT, because the next line dereferences the optional.
      ASSERT_TRUE(v) << c.name;
      EXPECT_EQ(*v, c.want) << c.name;
    }
  }
}

// Well formed for Pick, which checks only the shape of a digest; no file is hashed in these tests.
const std::string kDigest = "sha256:" + std::string(64, 'a');
const std::string kPrefix = Settings{}.DownloadPrefix();

// The defaults pass the checks for a release build as long as `version` has no dash. An empty
// `url` stands for the regular address: version "1.1.0" gives the download prefix followed by
// "v1.1.0/ORLIX.net-Setup-1.1.0.exe".
json::Value Asset(const std::string& version, const std::string& uploader = "orlix-net",
                  const std::string& digest = kDigest, std::string url = "") {
  std::string name = "ORLIX.net-Setup-" + version + ".exe";
  if (url.empty()) url = kPrefix + "v" + version + "/" + name;
  return {{"name", name},
          {"uploader", {{"login", uploader}}},
          {"browser_download_url", url},
          {"size", 1234},
          {"digest", digest}};
}

// The tag is no version at all, so a correct pick proves that the version came from the asset's
// name. The body has white space around it for the trimming check, and the pre-release flag stays
// false even for beta assets, which leaves the decision to the dash in the version.
json::Value Rel(std::vector<json::Value> assets, const std::string& author = "orlix-net", bool draft = false) {
  return {{"tag_name", "t"}, {"body", "  notes\n"}, {"author", {{"login", author}}}, {"draft", draft},
          {"prerelease", false}, {"assets", assets}};
}

// Goes through JSON text, so the cases exercise the decoding in Pick as well as its choice.
std::string List(std::vector<json::Value> releases) { return json::Dump(json::Value(releases)); }

// The "older ones" case fixes the rule that Pick does not measure candidates against the current
// version: 0.9.0 is returned to a 1.0.1 build. The two pre-release cases use the same asset and
// differ only in the current version.
TEST(Pick, ChoosesTheNewestAcceptableInstaller) {
  struct Case {
    const char* name;
    std::string list;
    const char* current;
    const char* want;  // null: nothing acceptable
  } cases[] = {
      {"newest across releases", List({Rel({Asset("1.1.0")}), Rel({Asset("1.2.0"), Asset("1.0.5")})}), "1.0.1", "1.2.0"},
      {"older ones are candidates too", List({Rel({Asset("0.9.0")})}), "1.0.1", "0.9.0"},
      {"publisher compared without case", List({Rel({Asset("1.1.0", "ORLIX-Net")}, "Orlix-NET")}), "1.0.1", "1.1.0"},
      {"release by someone else", List({Rel({Asset("1.1.0")}, "mallory")}), "1.0.1", nullptr},
      {"draft", List({Rel({Asset("1.1.0")}, "orlix-net", true)}), "1.0.1", nullptr},
      {"asset uploaded by someone else", List({Rel({Asset("1.1.0", "mallory")})}), "1.0.1", nullptr},
      {"uploader missing", List({Rel({Asset("1.1.0", "")})}), "1.0.1", nullptr},
      {"pre-release on a release build", List({Rel({Asset("1.1.0-beta.1")})}), "1.0.1", nullptr},
      {"pre-release on a pre-release build", List({Rel({Asset("1.1.0-beta.1")})}), "1.1.0-beta.0", "1.1.0-beta.1"},
      {"digest without sha256:", List({Rel({Asset("1.1.0", "orlix-net", std::string(64, 'a'))})}), "1.0.1", nullptr},
      {"digest of other algorithm", List({Rel({Asset("1.1.0", "orlix-net", "sha512:" + std::string(64, 'a'))})}),
       "1.0.1", nullptr},
      {"digest too short", List({Rel({Asset("1.1.0", "orlix-net", "sha256:" + std::string(63, 'a'))})}), "1.0.1",
       nullptr},
      {"digest too long", List({Rel({Asset("1.1.0", "orlix-net", "sha256:" + std::string(65, 'a'))})}), "1.0.1",
       nullptr},
      {"digest not hex", List({Rel({Asset("1.1.0", "orlix-net", "sha256:" + std::string(64, 'z'))})}), "1.0.1",
       nullptr},
      {"foreign download host",
       List({Rel({Asset("1.1.0", "orlix-net", kDigest, "https://evil.test/ORLIX.net-Setup-1.1.0.exe")})}), "1.0.1",
       nullptr},
      {"other repository of the same host",
       List({Rel({Asset("1.1.0", "orlix-net", kDigest,
                        "https://github.com/orlix-net/orlix-windows-fork/releases/download/x/ORLIX.net-Setup-1.1.0.exe")})}),
       "1.0.1", nullptr},
      {"path climbing out of the prefix",
       List({Rel({Asset("1.1.0", "orlix-net", kDigest, kPrefix + "../../../../mallory/x/releases/download/a.exe")})}),
       "1.0.1", nullptr},
      {"prefix over plain http",
       List({Rel({Asset("1.1.0", "orlix-net", kDigest,
                        "http://github.com/orlix-net/orlix-windows/releases/download/v1/ORLIX.net-Setup-1.1.0.exe")})}),
       "1.0.1", nullptr},
      {"good asset after bad ones", List({Rel({Asset("9.0.0", "mallory"), Asset("1.1.0")})}), "1.0.1", "1.1.0"},
      {"empty list", "[]", "1.0.1", nullptr},
      {"nulls everywhere", R"([null, {"assets": null, "author": null}, {"assets": [null]}])", "1.0.1", nullptr},
  };
  for (const auto& c : cases) {
    auto r = Pick(c.list, c.current, Settings{});
    // Two layers are checked in turn. The Result must succeed even when nothing is acceptable,
    // since only a list that does not parse is an error; the optional inside then tells whether
    // something was picked.
    ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
    if (c.want == nullptr) {
      EXPECT_FALSE(r->has_value()) << c.name << " picked " << (*r ? (*r)->Version : "");
    } else {
      ASSERT_TRUE(r->has_value()) << c.name;
      EXPECT_EQ((*r)->Version, c.want) << c.name;
    }
  }
}

// Two releases offer the same version with different digests, so the digest in the result shows
// which one was kept. The first is given in upper case to show the conversion as well.
TEST(Pick, RecordsTheCandidate) {
  auto first = Asset("1.1.0", "orlix-net", "sha256:" + std::string(64, 'A'));
  auto twin = Asset("1.1.0", "orlix-net", "sha256:" + std::string(64, 'b'));
  auto r = Pick(List({Rel({first}), Rel({twin})}), "1.0.1", Settings{});
  // Both the Result and the optional must hold a value before the double dereference below.
  ASSERT_TRUE(r && r->has_value());
  const Release& rel = **r;
  EXPECT_EQ(rel.Version, "1.1.0");
  EXPECT_EQ(rel.Notes, "notes");
  EXPECT_EQ(rel.URL, kPrefix + "v1.1.0/ORLIX.net-Setup-1.1.0.exe");
  EXPECT_EQ(rel.Size, 1234);
  // The first of equal versions stays; its digest is kept in lower case.
  EXPECT_EQ(rel.SHA256, std::string(64, 'a'));
}

// The inputs fail at different depths: no JSON at all, an object in place of the list, fields of
// the wrong type, a fractional size and text that breaks off.
TEST(Pick, RejectsListsThatDoNotParse) {
  // 100000 nested arrays must come back as an ordinary parse error rather than exhaust the stack.
  std::string deep(100000, '[');
  for (const std::string& bad : {std::string("not json"), std::string("{}"), std::string(R"([{"draft": "yes"}])"),
                                 std::string(R"([{"assets": [{"size": "big"}]}])"),
                                 std::string(R"([{"assets": [{"size": 1.5}]}])"), std::string(R"([{"author": 5}])"),
                                 std::string(R"([{"assets": {}}])"), deep, std::string(R"([{"assets": [)")}) {
    auto r = Pick(bad, "1.0.1", Settings{});
    ASSERT_FALSE(r) << bad.substr(0, 60);
    // rfind with position 0 can match only at the start, so this tests that the message begins
    // with the prefix Pick adds.
    EXPECT_EQ(r.error().Text().rfind("release list: ", 0), 0u) << r.error().Text();
  }
}

TEST(Pick, ThousandsOfAssetsAndAbsurdVersions) {
  std::vector<json::Value> assets;
  // Even numbers are uploaded by the publisher and odd ones by another account. The last index,
  // 4999, is odd, so the best acceptable version is 1.0.4998.
  for (int i = 0; i < 5000; ++i) assets.push_back(Asset("1.0." + std::to_string(i), i % 2 ? "mallory" : "orlix-net"));
  // Higher than all the others, but from the wrong uploader, so it must not win.
  assets.push_back(Asset("999999999999.0.0", "mallory"));
  // An asset with nothing but a name of 1048576 characters: the absent fields must not fail the
  // list, and the name must simply not match.
  assets.push_back(json::Value{{"name", std::string(1 << 20, 'x')}});
  auto r = Pick(List({Rel(assets)}), "1.0.1", Settings{});
  ASSERT_TRUE(r && r->has_value());
  EXPECT_EQ((*r)->Version, "1.0.4998");
}

// The default settings give three sources, but the moved ones give two: the API address and the
// single host that replaces the list of mirrors.
TEST(ReleaseServer, MovesEverySourceAndTheDownloadsToOneHttpsServer) {
  Settings moved = WithReleaseServer(Settings{}, "https://127.0.0.1:8443");
  EXPECT_EQ(moved.Sources(), (std::vector<std::string>{
                                 "https://127.0.0.1:8443/repos/orlix-net/orlix-windows/releases?per_page=30",
                                 "https://127.0.0.1:8443/api/v1/client/releases"}));
  EXPECT_EQ(moved.DownloadPrefix(), "https://127.0.0.1:8443/orlix-net/orlix-windows/releases/download/");
  // Only addresses move; the account that must have published the release stays the same.
  EXPECT_EQ(moved.publisher_login, "orlix-net");
  for (const char* ignored : {"", "https://", "http://127.0.0.1:8080", "127.0.0.1:8443", "file:///C:/x"}) {
    EXPECT_EQ(WithReleaseServer(Settings{}, ignored).Sources(), Settings{}.Sources()) << ignored;
  }
}

}  // namespace
}  // namespace orlix::update
