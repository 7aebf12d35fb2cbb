/*
 * Runs the market functions against a local test backend and checks both what they return and what
 * the backend received. Each case hands Answer a handler, which the server looks up on every
 * request, so replies can change halfway through a case. The request count is the proof that a
 * refusal sent nothing or that a picture came from the disk. Picture cases cache into a folder
 * under the test's own temporary directory, and that folder does not exist until something is
 * stored.
 */
#include "app/market/market.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include "app/api/backend_fixture.h"
#include "common/crypto/encoding.h"
#include "common/fs.h"
#include "testing/spine/spine.h"

namespace orlix::market {
namespace {

using api::Backend;
using api::Json;
using api::Received;
using api::Reply;

// Compared in full with the error text, so the two must match to the byte.
const std::string kNoConnection = "Нет связи с сервером ORLIX.net. Проверьте интернет и попробуйте ещё раз";
// The cases look for telegramId 77 in the query or body and for tok-1 in the x-app-token header.
const api::Session kSession{.username = "kot", .siteName = "kot", .telegramId = 77, .appToken = "tok-1", .via = "tg"};

// Builds a body of exactly `size` bytes. The literal has 16: size 5000 pads it with `fill`, while
// size 11 cuts it to 12 and then to 11, which leaves the "WEBP" tag one letter short.
std::string WebP(size_t size, char fill = 'p') {
  std::string b = "RIFF0000WEBPVP8 ";
  b.resize(std::max<size_t>(size, 12), fill);
  b.resize(size);
  return b;
}

std::string DataUrl(const std::string& bytes) {
  return "data:image/webp;base64," + crypto::Base64Encode(crypto::AsBytes(bytes));
}

class MarketTest : public ::testing::Test {
 protected:
  MarketTest() {
    be_.ServeA([this](const Received& r) {
      std::lock_guard lock(mu_);
      // The handler runs with the lock held, so it must not call Answer itself, which would wait
      // for the same mutex.
      return reply_(r);
    });
    api_ = be_.MakeAPI({{api::kHostA, {be_.addrA}}});
  }
  void Answer(std::function<Reply(const Received&)> f) {
    std::lock_guard lock(mu_);
    reply_ = std::move(f);
  }
  size_t Requests() const { return be_.a->Requests().size(); }
  // Needs at least one request received and a JSON body in the last one, as neither is checked.
  json::Value LastBody() const { return *json::Parse(be_.a->Requests().back().body); }

  Backend be_;
  std::mutex mu_;
  std::function<Reply(const Received&)> reply_ = [](const Received&) { return Json("{}"); };
  std::unique_ptr<api::API> api_;
  spine::TempDir dir_;
};

TEST_F(MarketTest, CasinoAnswersPassThroughWhateverTheirStatus) {
  Answer([](const Received& r) {
    if (r.method == "GET") return Json(R"({"balance":5,"history":[1,2]})");
    // The error status is the point: CasinoSpin must still succeed and hand the page the body with
    // its "error" key.
    return Json(R"({"error":"casino closed"})", 500);
  });
  auto state = CasinoState(*api_, kSession);
  ASSERT_TRUE(state) << state.error().Text();
  EXPECT_EQ(*state, json::Value({{"balance", 5}, {"history", {1, 2}}}));
  auto got = be_.a->Requests().back();
  EXPECT_EQ(got.target, "/api/v1/client/casino?telegramId=77");
  EXPECT_EQ(got.headers["x-app-token"], "tok-1");

  auto spin = CasinoSpin(*api_, kSession, 3);
  ASSERT_TRUE(spin) << spin.error().Text();
  EXPECT_EQ((*spin)["error"], "casino closed");
  EXPECT_EQ(LastBody(), json::Value({{"telegramId", 77}, {"stake", 3}}));
}

TEST_F(MarketTest, AnAnswerThatIsNotJsonIsRejectedWithAClearText) {
  // Four calls against three bodies make twelve checks that they all fail with the same text.
  const std::vector<std::pair<const char*, std::function<Result<json::Value>()>>> calls = {
      {"casino state", [&] { return CasinoState(*api_, kSession); }},
      {"casino spin", [&] { return CasinoSpin(*api_, kSession, 1); }},
      {"market", [&] { return CatMarket(*api_); }},
      {"shop", [&] { return CatShop(*api_, kSession, "state", std::nullopt, std::nullopt, std::nullopt); }},
  };
  // Markup, nothing at all, and JSON cut off in the middle.
  for (const char* body : {"<html>oops</html>", "", "{\"a\":"}) {
    Answer([body](const Received&) { return Json(body); });
    for (const auto& [name, call] : calls) {
      auto r = call();
      ASSERT_FALSE(r) << name << " with " << body;
      EXPECT_EQ(r.error().Text(), api::BadAnswer().Text()) << name;
    }
  }
}

TEST_F(MarketTest, MarketCatalogueNeedsStatus200AndNoToken) {
  Answer([](const Received&) { return Json(R"([{"id":"c1"}])"); });
  auto ok = CatMarket(*api_);
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(*ok, json::Value::array({{{"id", "c1"}}}));
  EXPECT_EQ(be_.a->Requests().back().headers.count("x-app-token"), 0u);

  // The body is valid JSON, so only the status can cause the failure; the casino calls would have
  // passed this body on.
  Answer([](const Received&) { return Json(R"({"down":true})", 503); });
  auto down = CatMarket(*api_);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().Text(), "HTTP 503");
}

TEST_F(MarketTest, ShopSendsTheKeysOfItsActionOnly) {
  struct Case {
    std::string action;
    std::optional<std::string> skin, box;
    std::optional<int64_t> hours;
    json::Value want;
  };
  const json::Value who = {{"telegramId", 77}, {"username", "kot"}};
  // Adds an action's own keys to the identity that every shop request carries.
  auto with = [&](json::Value extra) {
    json::Value v = who;
    for (auto& [k, e] : extra.items()) v[k] = e;
    return v;
  };
  // Whole bodies are compared, so one key too many fails the case. That is why "sell" is given a
  // box and "state" is given all three values: none of them may turn up in the request.
  const std::vector<Case> cases = {
      {"buy", "s1", std::nullopt, 5, with({{"action", "buy"}, {"skin", "s1"}, {"expectedHours", 5}})},
      {"sell", "s2", "ignored", 7, with({{"action", "sell"}, {"skin", "s2"}, {"expectedHours", 7}})},
      {"open", std::nullopt, "b1", 12, with({{"action", "open"}, {"box", "b1"}, {"expectedHours", 12}})},
      {"state", "x", "y", 9, with({{"action", "state"}})},
  };
  Answer([](const Received&) { return Json(R"({"ok":true})"); });
  for (const auto& c : cases) {
    auto r = CatShop(*api_, kSession, c.action, c.skin, c.box, c.hours);
    ASSERT_TRUE(r) << c.action << ": " << r.error().Text();
    EXPECT_EQ((*r)["ok"], true);
    auto got = be_.a->Requests().back();
    EXPECT_EQ(got.target, "/api/v1/client/cat-skins");
    EXPECT_EQ(got.headers["x-app-token"], "tok-1");
    EXPECT_EQ(LastBody(), c.want) << c.action;
  }
}

TEST_F(MarketTest, ShopRefusesWhatItCannotSendAndMaps403ToAuth) {
  struct Case {
    std::string action;
    std::optional<std::string> skin, box;
    std::optional<int64_t> hours;
    std::string error;
  };
  // Each row shows which check answers first. "open" with a skin and hours but no box stops at the
  // box, and an empty action is refused by name before its missing values matter.
  const std::vector<Case> refused = {
      {"steal", "s1", std::nullopt, 1, "unknown action"},
      {"BUY", "s1", std::nullopt, 1, "unknown action"},
      {"", std::nullopt, std::nullopt, std::nullopt, "unknown action"},
      {"buy", std::nullopt, std::nullopt, 1, "buy: no skin given"},
      {"sell", "s1", std::nullopt, std::nullopt, "sell: no expected hours given"},
      {"open", "s1", std::nullopt, 3, "open: no box given"},
  };
  for (const auto& c : refused) {
    auto r = CatShop(*api_, kSession, c.action, c.skin, c.box, c.hours);
    ASSERT_FALSE(r) << c.action;
    EXPECT_EQ(r.error().Text(), c.error);
  }
  EXPECT_EQ(Requests(), 0u) << "a refused action sends nothing";

  // The body is not JSON, yet the call succeeds: a 403 reaches the page as the reason "auth" and
  // not as a bad answer.
  Answer([](const Received&) { return Json("<h1>Forbidden</h1>", 403); });
  auto auth = CatShop(*api_, kSession, "buy", "s1", std::nullopt, 2);
  ASSERT_TRUE(auth) << auth.error().Text();
  EXPECT_EQ(*auth, json::Value({{"reason", "auth"}}));
}

TEST_F(MarketTest, PictureIdsOutsideThePatternTouchNeitherDiskNorNetwork) {
  Pictures pictures(dir_.path() / "cat-art");
  // 33 characters is one over the limit. The last id needs its explicit length of 3, because a
  // plain literal would end at the zero byte and become the valid id "a".
  const std::vector<std::pair<std::string, std::string>> bad = {
      {std::string(33, 'a'), "1"}, {"cat", ""}, {"", "1"},       {"a/b", "1"},   {"cat", "../1"},
      {"cat", "1\\2"},             {"кот", "1"}, {"cat 1", "1"}, {"cat", "v%2F"}, {std::string("a\0b", 3), "1"},
  };
  for (const auto& [id, version] : bad) {
    auto r = pictures.CatArt(*api_, id, version);
    ASSERT_FALSE(r) << id << " " << version;
    EXPECT_EQ(r.error().Text(), "bad id");
  }
  EXPECT_TRUE(validPictureId(std::string(32, 'z')));
  EXPECT_TRUE(validPictureId("Cat_01.v-2"));
  EXPECT_EQ(Requests(), 0u);
  // The folder is made only when a picture is stored, so its absence shows that no call got that
  // far.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "cat-art"));
}

TEST_F(MarketTest, APictureIsFetchedOnceThenReadFromTheCache) {
  const std::string picture = WebP(5000);
  Answer([&](const Received&) { return Reply{.body = picture, .contentType = "image/webp"}; });
  Pictures pictures(dir_.path() / "cat-art");

  auto first = pictures.CatArt(*api_, "c01", "3");
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(*first, DataUrl(picture));
  EXPECT_EQ(be_.a->Requests().back().target, "/api/v1/client/cat-market/img/c01?v=3");
  EXPECT_EQ(be_.a->Requests().back().headers.count("x-app-token"), 0u);
  const auto file = dir_.path() / "cat-art" / "c01_3.webp";
  // The file holds the picture's raw bytes; the data URL is built anew on each call.
  EXPECT_EQ(*fs::ReadFile(file, 1 << 20), picture);
#ifndef _WIN32
  // Masked to the nine permission bits, so that set-id or sticky bits do not affect the
  // comparison.
  auto perms = std::filesystem::status(dir_.path() / "cat-art").permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
#endif

  EXPECT_EQ(*pictures.CatArt(*api_, "c01", "3"), DataUrl(picture));
  EXPECT_EQ(Requests(), 1u) << "the second call is served from the disk";

  // A damaged file is what the cache holds; removing it fetches again.
  { std::ofstream(file, std::ios::binary | std::ios::trunc) << "junk"; }
  EXPECT_EQ(*pictures.CatArt(*api_, "c01", "3"), DataUrl("junk"));
  std::filesystem::remove(file);
  EXPECT_EQ(*pictures.CatArt(*api_, "c01", "3"), DataUrl(picture));
  // Two fetches for four calls: the first one and the one after the file was removed. The intact
  // and the damaged file were both served without a request.
  EXPECT_EQ(Requests(), 2u);

  // A new version is a new file.
  EXPECT_TRUE(pictures.CatArt(*api_, "c01", "4").has_value());
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "cat-art" / "c01_4.webp"));
  // Storing version 4 leaves the file of version 3 in place.
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(MarketTest, AnswersThatAreNotAWebPPictureAreRefusedAndNotCached) {
  struct Case {
    const char* what;
    Reply reply;
  };
  // Each row breaks one condition. The WAVE body has the right first tag but the wrong one at byte
  // 8, the PNG is long enough but does not begin with "RIFF", and the 404 and 500 rows carry valid
  // pictures, so only their status can refuse them.
  const std::vector<Case> cases = {
      {"11 bytes", Reply{.body = WebP(11)}},
      {"another format tag", Reply{.body = "RIFF0000WAVEfmt data"}},
      {"a PNG", Reply{.body = "\x89PNG\r\n\x1a\n0000000000"}},
      {"status 404", Reply{.status = 404, .body = WebP(100)}},
      {"status 500", Reply{.status = 500, .body = WebP(100)}},
      {"over 2,000,000 bytes", Reply{.body = WebP(kMaxPicture + 1)}},
      {"empty", Reply{.body = ""}},
  };
  Pictures pictures(dir_.path() / "cat-art");
  for (const auto& c : cases) {
    Answer([&](const Received&) { return c.reply; });
    auto r = pictures.CatArt(*api_, "c02", "1");
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().Text(), "no picture") << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "cat-art" / "c02_1.webp")) << c.what;
  }
  // The largest picture allowed is fine.
  Answer([](const Received&) { return Reply{.body = WebP(kMaxPicture)}; });
  // Exactly 2,000,000 bytes pass, while the row with 2,000,001 was refused.
  EXPECT_TRUE(pictures.CatArt(*api_, "c02", "1").has_value());
}

TEST_F(MarketTest, APictureThatCannotBeStoredIsStillShown) {
  const std::string picture = WebP(64);
  Answer([&](const Received&) { return Reply{.body = picture}; });
  // The cache folder's place is taken by a file.
  { std::ofstream(dir_.path() / "cat-art") << "not a folder"; }
  Pictures pictures(dir_.path() / "cat-art");
  auto r = pictures.CatArt(*api_, "c03", "1");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, DataUrl(picture));
  EXPECT_TRUE(pictures.CatArt(*api_, "c03", "1").has_value());
  // Two calls gave two requests, so the second found nothing on disk.
  EXPECT_EQ(Requests(), 2u) << "nothing was cached";
}

TEST_F(MarketTest, AnUnreachableBackendGivesTheNoConnectionText) {
  // Takes the server away while the API keeps its address. Requests() and LastBody() read through
  // be_.a and must not be used after this.
  be_.a.reset();
  Pictures pictures(dir_.path() / "cat-art");
  auto r = pictures.CatArt(*api_, "c04", "1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), kNoConnection);
  auto m = CatMarket(*api_);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Text(), kNoConnection);
}

}  // namespace
}  // namespace orlix::market
