/*
 * Turns two folders and a domain into the fixed argument list for the bypass program. The folders
 * are first given a trailing separator so that file names can be appended directly, and the domain
 * goes in unchanged. The list is returned in the order the program is to read it, with "--new"
 * between its sections.
 */
#include "service/zapret/args.h"

#include "common/fs.h"

namespace orlix::zapret {

namespace {

// An existing trailing separator is not doubled, and an empty path becomes the separator alone.
// The cast is needed because preferred_separator is a wide character on Windows.
std::string WithSeparator(const std::filesystem::path& dir) {
  std::string s = fs::ToUtf8(dir);
  if (s.empty() || s.back() != static_cast<char>(std::filesystem::path::preferred_separator)) {
    s += static_cast<char>(std::filesystem::path::preferred_separator);
  }
  return s;
}

}  // namespace

std::vector<std::string> CommandArgs(const std::filesystem::path& luaDir, const std::filesystem::path& listsDir,
                                     const std::string& mediaDomain) {
  const std::string lua = WithSeparator(luaDir);
  const std::string lists = WithSeparator(listsDir);
  // Each element is one whole argument, so values with spaces, such as "Domain Quic" or a folder
  // name, stand here without quotes; quoting belongs to the step that joins them into a command
  // line. args_test.cpp checks arguments by position and expects 41 in total, so adding or
  // removing one means renumbering there.
  return {
      "--wf-tcp-out=80,443,2053,2083,2087,2096,8443",
      "--wf-udp-out=443,19294-19344,50000-50100",
      "--lua-init=@" + lua + "blobs.lua",
      "--lua-init=@" + lua + "zapret-lib.lua",
      "--lua-init=@" + lua + "zapret-antidpi.lua",
      "--template=i",
      "--ipset-exclude=" + lists + "ipset-exclude.txt",
      "--ipset-exclude=" + lists + "ipset-exclude-user.txt",
      "--new",
      "--template=h",
      "--hostlist-exclude=" + lists + "list-exclude.txt",
      "--hostlist-exclude=" + lists + "list-exclude-user.txt",
      "--import=i",
      "--new",
      "--name=Domain Quic",
      "--filter-udp=443",
      "--hostlist=" + lists + "list-general.txt",
      "--hostlist=" + lists + "list-general-user.txt",
      "--import=h",
      "--payload=quic_initial",
      "--lua-desync=fake:blob=quic_google:repeats=6",
      "--new",
      "--name=Discord Voice",
      "--filter-udp=19294-19344,50000-50100",
      "--filter-l7=discord,stun",
      "--payload=discord_ip_discovery,stun",
      "--lua-desync=fake:blob=ACTIVE_DISCORD:repeats=6",
      "--new",
      "--name=Discord Media",
      "--filter-tcp=2053,2083,2087,2096,8443",
      "--hostlist-domains=" + mediaDomain,
      "--payload=tls_client_hello",
      "--lua-desync=multisplit:pos=1:seqovl=681:seqovl_pattern=tls_google",
      "--new",
      "--name=Domain TLS",
      "--filter-tcp=80,443",
      "--hostlist=" + lists + "list-general.txt",
      "--hostlist=" + lists + "list-general-user.txt",
      "--import=h",
      "--payload=tls_client_hello,http_req",
      "--lua-desync=multisplit:pos=1:seqovl=568:seqovl_pattern=tls_4pda",
  };
}

}  // namespace orlix::zapret
