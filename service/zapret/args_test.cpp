/*
 * Checks three independent pieces around the bypass program: the argument list from CommandArgs,
 * the quoting that joins arguments into a Windows command line, and the rule that decides whether
 * a running copy belongs to this install. Everything works on strings and paths, so no process is
 * started.
 */
#include <gtest/gtest.h>

#include "service/zapret/args.h"
#include "common/win/cmdline.h"
#include "service/zapret/process.h"

namespace orlix::zapret {
namespace {

TEST(CommandArgs, PathsDomainAndOrder) {
  const std::string sep(1, static_cast<char>(std::filesystem::path::preferred_separator));
  // The space in the folder name shows that paths go into the arguments as they are, without
  // quotes.
  const std::filesystem::path root = std::filesystem::path("z") / "zapret dir";
  const std::string lua = (root / "lua").string() + sep;
  const std::string lists = (root / "lists").string() + sep;
  auto args = CommandArgs(root / "lua", root / "lists", "media.example");
  ASSERT_EQ(args.size(), 41u);

  struct Case {
    size_t no;  // 1-based, as the program's documentation counts them
    std::string want;
  };
  const Case cases[] = {
      {1, "--wf-tcp-out=80,443,2053,2083,2087,2096,8443"},
      {3, "--lua-init=@" + lua + "blobs.lua"},
      {5, "--lua-init=@" + lua + "zapret-antidpi.lua"},
      {8, "--ipset-exclude=" + lists + "ipset-exclude-user.txt"},
      {12, "--hostlist-exclude=" + lists + "list-exclude-user.txt"},
      {15, "--name=Domain Quic"},
      {18, "--hostlist=" + lists + "list-general-user.txt"},
      {27, "--lua-desync=fake:blob=ACTIVE_DISCORD:repeats=6"},
      {31, "--hostlist-domains=media.example"},
      {37, "--hostlist=" + lists + "list-general.txt"},
      {41, "--lua-desync=multisplit:pos=1:seqovl=568:seqovl_pattern=tls_4pda"},
  };
  for (const auto& c : cases) EXPECT_EQ(args[c.no - 1], c.want) << "argument " << c.no;
  // Two templates and four profiles make six sections, and six sections need five separators.
  EXPECT_EQ(std::count(args.begin(), args.end(), "--new"), 5);
}

TEST(CommandLine, QuotesLikeTheWindowsParserExpects) {
  struct Case {
    std::string arg, want;
  };
  const Case cases[] = {
      {"--new", "--new"},
      {"", "\"\""},
      {"--name=Domain Quic", "\"--name=Domain Quic\""},
      {R"(C:\Program Files\x\)", R"("C:\Program Files\x\\")"},
      {R"(a"b)", R"("a\"b")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(C:\no\spaces)", R"(C:\no\spaces)"},
      {"tab\there", "\"tab\there\""},
  };
  for (const auto& c : cases) EXPECT_EQ(win::QuoteArg(c.arg), c.want) << c.arg;
  EXPECT_EQ(win::QuoteCommandLine(R"(C:\Program Files\z\winws2.exe)", {"--a", "b c"}),
            R"("C:\Program Files\z\winws2.exe" --a "b c")");
}

TEST(Strays, OwnedByPathOrInstallFolderName) {
  const char s = static_cast<char>(std::filesystem::path::preferred_separator);
  // Lets the cases be written with forward slashes and still match the platform's separator.
  auto p = [s](std::string t) {
    for (auto& c : t) {
      if (c == '/') c = s;
    }
    return t;
  };
  const std::string prefix = p("/opt/z/bin/");
  struct Case {
    std::string image;
    bool own;
  };
  // The prefix ends in a separator, so /opt/z/binary does not count as /opt/z/bin. The folder name
  // must match as a whole too: orlix.net qualifies anywhere in the path, orlix.network does not.
  const Case cases[] = {
      {p("/opt/z/bin/winws2.exe"), true},
      {p("/opt/z/bin/sub/winws.exe"), true},
      {p("/opt/z/binary/winws2.exe"), false},
      {p("/other/orlix.net/zapret/bin/winws2.exe"), true},
      {p("/other/orlix.network/winws2.exe"), false},
      {p("/downloads/winws2.exe"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsOwnStray(c.image, prefix), c.own) << c.image;
}

}  // namespace
}  // namespace orlix::zapret
