// Makes the engine's geo files at build time:
//   geodat ip OUT IPV4.dat IPV6.dat   geoip.dat from the legacy country databases
//   geodat site OUT LIST...           geosite.dat from text lists, one entry per list named after its file
#include <cstdio>
#include <string>
#include <vector>

#include "common/fs.h"
#include "engine/geo/convert.h"
#include "engine/geo/sitelist.h"

namespace orlix::engine::geo {
namespace {

// Legacy databases are a few megabytes; this leaves ample room.
constexpr size_t kMaxInput = 256u << 20;

std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

Result<std::string> read(const std::string& path) {
  auto text = fs::ReadFile(fs::FromUtf8(path), kMaxInput);
  if (!text) return Fail(text.error().Prefixed(path + ": "));
  return text;
}

Result<std::string> ipFile(const std::string& v4_path, const std::string& v6_path) {
  auto v4 = read(v4_path);
  if (!v4) return v4;
  auto v6 = read(v6_path);
  if (!v6) return v6;
  return BuildIpFile(bytes(*v4), bytes(*v6));
}

Result<std::string> siteFile(const std::vector<std::string>& paths) {
  std::vector<std::pair<std::string, std::string>> lists;
  for (const auto& path : paths) {
    auto text = read(path);
    if (!text) return text;
    lists.emplace_back(fs::ToUtf8(fs::FromUtf8(path).stem()), std::move(*text));
  }
  return BuildSiteFile(lists);
}

int run(const std::vector<std::string>& args) {
  Result<std::string> file = Fail(Error("usage: geodat ip OUT IPV4.dat IPV6.dat | geodat site OUT LIST..."));
  if (args.size() == 4 && args[0] == "ip") file = ipFile(args[2], args[3]);
  if (args.size() >= 3 && args[0] == "site") file = siteFile({args.begin() + 2, args.end()});
  Result<void> written = file ? fs::WriteFileAtomic(fs::FromUtf8(args[1]), *file) : Fail(file.error());
  if (!written) {
    std::fprintf(stderr, "geodat: %s\n", written.error().Text().c_str());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace orlix::engine::geo

int main(int argc, char** argv) { return orlix::engine::geo::run({argv + 1, argv + argc}); }
