/*
 * Checks the browser command line built from the shell's own switches, the options and the two
 * extra strings, using one input that mixes separators, repeats and a replaced switch.
 */
#include "app/shell/arguments.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orlix::shell {
namespace {

bool Has(const std::vector<std::string>& args, std::string_view a) {
  return std::find(args.begin(), args.end(), a) != args.end();
}

TEST(BrowserArguments, TheWindowsVariablesAreAddedToTheShellsOwn) {
  Options o;
  o.width = 1180;
  o.height = 760;
  o.userData = "/data/ORLIX.net/webview";
  o.browserArgs = {"--headless=new"};
  o.disabledFeatures = {"Translate", "Extra"};
  // Space, tab and newline all split the arguments, while the comma inside the --js-flags value
  // does not.
  auto args = BrowserArgs(o, "  --in-process-gpu\t--renderer-process-limit=1 --disable-site-isolation-trials\n--js-flags=--max-old-space-size=32,--lite-mode ",
                          "AutofillServerCommunication, Translate,MediaRouter,,SpellCheck");
  EXPECT_EQ(args[0], std::string("--app=") + kStartPage);
  EXPECT_TRUE(Has(args, "--user-data-dir=/data/ORLIX.net/webview"));
  EXPECT_TRUE(Has(args, "--window-size=1180,760"));
  EXPECT_TRUE(Has(args, "--headless=new"));
  for (const char* a : {"--in-process-gpu", "--renderer-process-limit=1", "--js-flags=--max-old-space-size=32,--lite-mode"})
    EXPECT_TRUE(Has(args, a)) << a;
  for (const char* a : {"--disable-background-networking", "--disable-component-update", "--disable-sync",
                        "--no-first-run", "--disable-quic", "--disable-gpu", "--proxy-server=socks5://127.0.0.1:1"})
    EXPECT_TRUE(Has(args, a)) << a;
  EXPECT_EQ(std::count_if(args.begin(), args.end(), [](const std::string& a) { return a.rfind("--disable-features=", 0) == 0; }), 1);
  EXPECT_FALSE(Has(args, "--disable-site-isolation-trials")) << "it raises the browser's warning bar";
  // Features keep the order of first mention: the pair standing in for the site isolation switch,
  // the shell's own, Extra from the options, then SpellCheck. Repeats such as Translate and the
  // empty entry between two commas drop out.
  EXPECT_EQ(args.back(),
            "--disable-features=IsolateOrigins,site-per-process,Translate,MediaRouter,DialMediaRouteProvider,"
            "OptimizationHints,AutofillServerCommunication,CertificateTransparencyComponentUpdater,"
            "InterestFeedContentSuggestions,Extra,SpellCheck");
}

}  // namespace
}  // namespace orlix::shell
