#pragma once
// The outside world of an updater under test: three release sources and a
// download host on local HTTPS servers, a test CA, a fake clock and a fresh
// data folder.

#include <atomic>
#include <filesystem>
#include <thread>
#include <memory>
#include <string>

#include "common/crypto/encoding.h"
#include "common/crypto/hash.h"
#include "common/json.h"
#include "common/testing/fake_clock.h"
#include "service/update/updater.h"
#include "testing/certs/certs.h"
#include "testing/https/server.h"
#include "testing/tempdir/temp_dir.h"

namespace orlix::update {

// A FakeClock that also counts the sleeps begun, so a test knows that the
// code under test has come round to its next wait before moving time on.
class CountingClock final : public Clock {
 public:
  SysTime Now() override { return fake.Now(); }
  bool Sleep(std::chrono::nanoseconds d, std::stop_token stop = {}) override {
    ++sleeps_;
    return fake.Sleep(d, stop);
  }
  std::shared_ptr<Timer> After(std::chrono::nanoseconds d, std::function<void()> fn) override {
    return fake.After(d, std::move(fn));
  }
  // Blocks until the `n`th sleep has begun and is parked.
  void WaitForSleep(int n) {
    while (sleeps_ < n) std::this_thread::yield();
    fake.WaitForWaiters(1);
  }
  void Advance(std::chrono::nanoseconds d) { fake.Advance(d); }

  FakeClock fake;

 private:
  std::atomic<int> sleeps_{0};
};

class UpdaterWorld {
 public:
  UpdaterWorld()
      : leaf_(ca_.Issue({"api.github.test", "api1.test", "api2.test", "github.test", "objects.test"})),
        gh(leaf_.cert_pem, leaf_.key_pem),
        api1(leaf_.cert_pem, leaf_.key_pem),
        api2(leaf_.cert_pem, leaf_.key_pem) {
    env.settings.github_api = gh.Url("api.github.test", "");
    env.settings.web = gh.Url("github.test", "/orlix-net/orlix-windows");
    env.settings.api_hosts = {api1.Url("api1.test", ""), api2.Url("api2.test", "")};
    env.clock = &clock;
    env.http.resolver = std::make_shared<net::FixedResolver>(std::map<std::string, std::vector<std::string>>{
        {"api.github.test", {"127.0.0.1"}},
        {"api1.test", {"127.0.0.1"}},
        {"api2.test", {"127.0.0.1"}},
        {"github.test", {"127.0.0.1"}},
        {"objects.test", {"127.0.0.1"}}});
    env.http.extra_root_ca_pem = ca_.CertPem();
  }
  static constexpr char kGithubPath[] = "/repos/orlix-net/orlix-windows/releases";
  static constexpr char kApiPath[] = "/api/v1/client/releases";

  std::string DownloadPath(const std::string& version) const {
    return "/orlix-net/orlix-windows/releases/download/v" + version + "/ORLIX.net-Setup-" + version + ".exe";
  }

  static std::string Sha256Hex(const std::string& data) { return crypto::HexEncode(crypto::Sha256(data)); }

  // A one-release list for `version` whose installer is `payload`, served
  // from the download host through a redirect to another host, as GitHub does.
  std::string PublishList(const std::string& version, const std::string& payload, int64_t size = -1) {
    std::string blob = "/blob/" + version;
    gh.Route(DownloadPath(version), orlix::testing::Redirect(302, gh.Url("objects.test", blob)));
    gh.Route(blob, orlix::testing::Reply{.body = payload});
    return ListFor(version, Sha256Hex(payload), size < 0 ? static_cast<int64_t>(payload.size()) : size);
  }

  std::string ListFor(const std::string& version, const std::string& sha, int64_t size) {
    json::Value asset = {{"name", "ORLIX.net-Setup-" + version + ".exe"},
                         {"uploader", {{"login", "orlix-net"}}},
                         {"browser_download_url", env.settings.DownloadPrefix() + "v" + version +
                                                      "/ORLIX.net-Setup-" + version + ".exe"},
                         {"size", size},
                         {"digest", "sha256:" + sha}};
    json::Value rel = {{"tag_name", "v" + version}, {"body", "\n Что нового \n"}, {"author", {{"login", "orlix-net"}}},
                       {"draft", false}, {"prerelease", false}, {"assets", json::Value::array({asset})}};
    return json::Dump(json::Value::array({rel}));
  }

  void ServeList(const std::string& list) {
    gh.Route(kGithubPath, orlix::testing::Reply{.body = list});
  }

  std::unique_ptr<Updater> New(Updater::IdleFunc idle = nullptr, const std::string& current = "1.0.1") {
    return Updater::New(current, data_dir, std::move(idle), env);
  }

  testing::TestCa ca_;
  testing::KeyPair leaf_;

 public:
  orlix::testing::TestHttpServer gh, api1, api2;
  CountingClock clock;
  Environment env;
  testing::TempDir tmp_{"orlix-update-test"};
  const std::filesystem::path& data_dir = tmp_.path();
};

}  // namespace orlix::update
