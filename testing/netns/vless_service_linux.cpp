/*
 * Runs both ends of the tunnel as child processes in network namespaces and returns each handle
 * only once the program answers. Both starters send the child's output to a file in the caller's
 * folder, poll the program, and on a timeout put that file's text into the error. StartVlessServer
 * and VlessOutbound take the id and port from the same constants, so the client's definition
 * matches the inbound.
 */
#include "testing/netns/vless_service.h"

#include <stdlib.h>

#include <chrono>
#include <thread>

#include "common/fs.h"
#include "service/ipc/client.h"

namespace orlix::netns {

using json::Value;

std::filesystem::path MakeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orlix-netns-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so it needs a writable buffer that outlives the call.
  return ::mkdtemp(pattern.data());
}

std::string ReadText(const std::filesystem::path& p) { return fs::ReadFile(p, 1 << 22).value_or(""); }

Result<std::unique_ptr<Process>> StartVlessServer(const std::string& ns, const std::string& host,
                                                  const std::filesystem::path& dir, Value config) {
  Value inbound = {{"listen", "::"}, {"port", kVlessPort}, {"protocol", "vless"},
                   {"settings", {{"clients", Value::array({{{"id", kVlessId}}})}, {"decryption", "none"}}}};
  // Replaces any "inbounds" the caller put in `config`; its other sections stay.
  config["inbounds"] = Value::array({inbound});
  if (auto w = fs::WriteFileAtomic(dir / "v2ray.json", json::Dump(config)); !w) return Fail(w.error());
  auto v2ray = std::make_unique<Process>(ns, std::vector<std::string>{"v2ray", "-config", (dir / "v2ray.json").string()},
                                         std::map<std::string, std::string>{}, dir / "v2ray.out");
  if (!WaitForListener(ns, host, kVlessPort)) return Fail("v2ray did not start: " + ReadText(dir / "v2ray.out"));
  return v2ray;
}

Value VlessOutbound(const std::string& address) {
  return {{"protocol", "vless"},
          {"settings",
           {{"vnext", Value::array({{{"address", address},
                                     {"port", kVlessPort},
                                     {"users", Value::array({{{"id", kVlessId}, {"encryption", "none"}}})}}})}}}};
}

Result<std::unique_ptr<Process>> StartService(const std::string& ns, const std::filesystem::path& dir,
                                              const std::filesystem::path& pipe_dir, const std::string& pipe) {
  std::filesystem::path exe = fs::ProgramPath().value().parent_path() / "OrlixService";
  auto service = std::make_unique<Process>(
      ns, std::vector<std::string>{exe.string(), "debug"},
      std::map<std::string, std::string>{
          {"ProgramData", dir.string()}, {"ORLIX_PIPE_DIR", pipe_dir.string()}, {"ORLIX_PIPE_NAME", pipe}},
      dir / "service.out");
  ipc::Client c(pipe);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // A failed call only means the service is not answering yet. The deadline is checked after a
  // failure, so a late first answer still counts.
  while (!c.Call("hello")) {
    if (std::chrono::steady_clock::now() >= deadline) return Fail("service did not start: " + ReadText(dir / "service.out"));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return service;
}

std::string Curl(const Namespaces& namespaces, const std::string& ns, const std::vector<std::string>& extra,
                 const std::string& url) {
  std::vector<std::string> argv = {"curl", "-s", "--max-time", "5"};
  // Extra arguments follow the defaults because curl lets a later value win: a second --max-time
  // in `extra` replaces the 5 seconds.
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(url);
  auto r = namespaces.Run(ns, argv);
  // Without -f curl also exits with 0 on an HTTP error status, so an error page's body is returned
  // like any other.
  return r.exit_code == 0 ? r.output : "";
}

}  // namespace orlix::netns
