// e2e_tun_walk: the end-to-end walk in TUN mode, which changes routes,
// resolver settings and firewall rules, so it runs between network
// namespaces of its own: a client namespace with the whole stack of
// scripts/run and the browser driver (testing/e2e/tun.test.mjs), and an
// internet namespace with the demo VPN server and a page server on
// addresses reached only through the client's routes. Prints the walk's
// output; the exit code is the walk's.
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "common/format.h"
#include "testing/netns/netns.h"
#include "testing/netns/vless_service.h"

namespace {

using namespace orlix;
constexpr uint16_t kPagePort = 8080;

int Run() {
  if (::geteuid() != 0) {
    std::printf("e2e_tun_walk: needs root for network namespaces\n");
    return 2;
  }
  auto ns = netns::Namespaces::Create();
  if (!ns) {
    std::printf("e2e_tun_walk: %s\n", ns.error().Text().c_str());
    return 1;
  }
  const auto dir = netns::MakeTempDir();
  const auto bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  netns::Process page((*ns)->internet(),
                      {(bin / "orlix-devbackend").string(), "--site-only", "--listen", "::", "--port",
                       std::to_string(kPagePort)},
                      {}, dir / "page.out");
  if (!netns::WaitForListener((*ns)->internet(), netns::kRemote6, kPagePort)) {
    std::printf("e2e_tun_walk: the page server did not start: %s\n", netns::ReadText(dir / "page.out").c_str());
    return 1;
  }
  const std::string walk = std::string(std::getenv("ORLIX_ROOT") ? std::getenv("ORLIX_ROOT") : ".") + "/testing/e2e/tun.test.mjs";
  netns::Process node((*ns)->client(), {"node", "--test", "--test-reporter=spec", walk},
                      {{"ORLIX_E2E_INTERNET_NS", (*ns)->internet()},
                       {"ORLIX_E2E_DEMO_HOST", netns::kInternet4},
                       {"ORLIX_E2E_PAGE4", Sprintf("%s:%d", netns::kRemote4, kPagePort)},
                       {"ORLIX_E2E_PAGE6", Sprintf("[%s]:%d", netns::kRemote6, kPagePort)},
                       {"ORLIX_E2E_REACHABLE", Sprintf("%s/32,%s/128", netns::kRemote4, netns::kRemote6)},
                       {"ORLIX_E2E_CLIENT6", netns::kClient6},
                       {"ORLIX_E2E_REMOTE6", netns::kRemote6},
                       {"ORLIX_E2E_RESOLV_CONF", netns::ReadText((*ns)->EtcFile((*ns)->client(), "resolv.conf"))}},
                      dir / "walk.out");
  const int code = node.Wait();
  std::fputs(netns::ReadText(dir / "walk.out").c_str(), stdout);
  std::filesystem::remove_all(dir);
  return code;
}

}  // namespace

int main() { return Run(); }
