// The window process's development settings: what a document moves, what
// it may not leave out, and that a release build takes none.
#include "app/main_dev.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "common/fs.h"
#include "testing/tempdir/temp_dir.h"

namespace orlix::app {
namespace {

// Sets the variable for this process, or clears it with an empty value.
void SetVariable(const std::string& value) {
#ifdef _WIN32
  // An empty value removes the variable here, as _putenv_s defines it, so no separate branch is
  // needed.
  _putenv_s(kDevSettingsVariable, value.c_str());
#else
  // setenv with "" would leave the variable set but empty, so clearing needs unsetenv.
  if (value.empty()) ::unsetenv(kDevSettingsVariable);
  else ::setenv(kDevSettingsVariable, value.c_str(), 1);
#endif
}

// Gives each test a directory with a ca.pem that Doc names. The variable belongs to the whole
// process, so TearDown clears it lest a later test start with it set.
class DevSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ca_ = fs::ToUtf8(dir_ / "ca.pem");
    // The body is no real certificate; ParseDevSettings looks for the BEGIN line alone.
    ASSERT_TRUE(fs::WriteFileAtomic(ca_, "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n").has_value());
  }
  void TearDown() override {
    SetVariable("");
  }
  // A whole document with `change` applied to it.
  std::string Doc(const std::function<void(json::Value&)>& change = nullptr) {
    json::Value d{{"apiHosts", {"localhost:4443", "127.0.0.1:4443"}},
                  {"resolvers", {"https://127.0.0.1:4443/dns-query?name="}},
                  {"hosts", {{"localhost", {"127.0.0.1"}}}},
                  {"botUrl", "http://localhost:8080/bot"},
                  {"site", "https://localhost:4443"},
                  {"caFile", ca_},
                  {"speedTestOrigin", "http://localhost:8080"}};
    // Runs before the dump, so a test can replace, add or erase keys of a valid document. With the
    // default nullptr the function is empty and calling it would throw.
    if (change) change(d);
    return json::Dump(d);
  }
  testing::TempDir tmp_{"orlix-dev-settings"};
  // Initialised from tmp_, so it must stay declared after it.
  const std::filesystem::path& dir_ = tmp_.path();
  std::string ca_;
};

TEST_F(DevSettingsTest, ADocumentMovesEveryEndpointOfTheBackend) {
  auto s = ParseDevSettings(Doc([](json::Value& d) { d["browserDebugPort"] = 9333; }));
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  const auto& api = s->options.api;
  EXPECT_EQ(api.settings.apiHosts, (std::vector<std::string>{"localhost:4443", "127.0.0.1:4443"}));
  EXPECT_EQ(api.settings.resolvers, (std::vector<std::string>{"https://127.0.0.1:4443/dns-query?name="}));
  EXPECT_EQ(api.settings.botUrl, "http://localhost:8080/bot");
  EXPECT_EQ(api.settings.site, "https://localhost:4443");
  EXPECT_NE(api.extraRootCaPem.find("BEGIN CERTIFICATE"), std::string::npos);
  EXPECT_EQ(s->options.endpoints.speedTestOrigin, "http://localhost:8080");
  EXPECT_EQ(s->browserArgs, (std::vector<std::string>{"--remote-debugging-port=9333"}));
  ASSERT_NE(api.systemResolver, nullptr);
  // value_or turns a failed lookup into an empty list, which shows as a mismatch.
  EXPECT_EQ(api.systemResolver->Lookup("localhost").value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"127.0.0.1"}));
  EXPECT_FALSE(api.systemResolver->Lookup("api.orlix.net").has_value()) << "only the table's names resolve";

  // Two cases in one document: Doc leaves browserDebugPort out, and the change empties resolvers
  // without removing the key.
  auto plain = ParseDevSettings(Doc([](json::Value& d) { d["resolvers"] = json::Value::array(); }));
  ASSERT_TRUE(plain.has_value()) << plain.error().Text();
  EXPECT_TRUE(plain->browserArgs.empty());
  // 0 is a given port, not an absent one, so the argument must still appear.
  auto any = ParseDevSettings(Doc([](json::Value& d) { d["browserDebugPort"] = 0; }));
  ASSERT_TRUE(any.has_value());
  EXPECT_EQ(any->browserArgs, (std::vector<std::string>{"--remote-debugging-port=0"}));
  EXPECT_TRUE(plain->options.api.settings.resolvers.empty()) << "no second pass rather than the public resolvers";
}

TEST_F(DevSettingsTest, IncompleteOrWrongDocumentsAreRefused) {
  struct Case {
    const char* what;
    std::function<void(json::Value&)> change;
  };
  // Each row makes one change to a document that is otherwise accepted, so the refusal comes from
  // that change. The misspelt key is added beside the right one, so no required key is missing
  // there.
  const Case cases[] = {
      {"no api hosts", [](json::Value& d) { d.erase("apiHosts"); }},
      {"empty api hosts", [](json::Value& d) { d["apiHosts"] = json::Value::array(); }},
      {"a host with a path", [](json::Value& d) { d["apiHosts"] = {"localhost/api"}; }},
      {"no resolvers", [](json::Value& d) { d.erase("resolvers"); }},
      {"a plain-text resolver", [](json::Value& d) { d["resolvers"] = {"http://127.0.0.1/dns?name="}; }},
      {"no site", [](json::Value& d) { d.erase("site"); }},
      {"a site that is no address", [](json::Value& d) { d["site"] = "localhost"; }},
      {"no authority", [](json::Value& d) { d.erase("caFile"); }},
      {"a missing authority", [](json::Value& d) { d["caFile"] = "/nonexistent/ca.pem"; }},
      {"a misspelt key", [](json::Value& d) { d["resolver"] = d["resolvers"]; }},
      {"a port out of range", [](json::Value& d) { d["browserDebugPort"] = 70000; }},
      {"a wrong type", [](json::Value& d) { d["hosts"] = "localhost"; }},
  };
  for (const auto& c : cases) {
    auto s = ParseDevSettings(Doc(c.change));
    EXPECT_FALSE(s.has_value()) << c.what;
  }
  // The file has to exist, so that the refusal comes from the missing BEGIN line and not from the
  // read.
  ASSERT_TRUE(fs::WriteFileAtomic(dir_ / "not-pem", "hello").has_value());
  EXPECT_FALSE(ParseDevSettings(Doc([&](json::Value& d) { d["caFile"] = fs::ToUtf8(dir_ / "not-pem"); })).has_value());
  // Valid JSON that is not an object; the next text does not parse at all.
  EXPECT_FALSE(ParseDevSettings("[]").has_value());
  EXPECT_FALSE(ParseDevSettings("{").has_value());
}

TEST_F(DevSettingsTest, TheVariableNamesTheFile) {
  EXPECT_FALSE(DevelopmentSettings().value_or(std::nullopt).has_value()) << "unset: the product's own";
  const auto file = dir_ / "dev.json";
  ASSERT_TRUE(fs::WriteFileAtomic(file, Doc()).has_value());
  SetVariable(fs::ToUtf8(file));
  auto s = DevelopmentSettings();
  ASSERT_TRUE(s.has_value()) << s.error().Text();
#if ORLIX_DEVELOPMENT_SETTINGS
  // The outer Result tells failure, the inner optional absence; both are checked before the
  // settings are reached.
  ASSERT_TRUE(s->has_value());
  EXPECT_EQ((*s)->options.api.settings.apiHosts.front(), "localhost:4443");
  SetVariable(fs::ToUtf8(dir_ / "missing.json"));
  EXPECT_FALSE(DevelopmentSettings().has_value()) << "a named file that is missing is an error";
#else
  // The variable still names a good file here, so the absence comes from the build.
  EXPECT_FALSE(s->has_value()) << "a release build takes no development settings";
#endif
}

}  // namespace
}  // namespace orlix::app
