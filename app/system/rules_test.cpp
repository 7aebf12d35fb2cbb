// The portable rules of local state, as tables.

#include <gtest/gtest.h>

#include <regex>

#include "app/system/apps.h"
#include "app/system/desktop_entry.h"
#include "app/system/identity.h"
#include "app/system/log.h"
#include "app/system/proxy.h"
#include "app/system/system.h"

namespace orlix::system {
namespace {

// The pattern fixes only the milliseconds and the message, because the local time zone decides the
// rest. 1700000000123 ms leaves 123 after whole seconds, hence ".123", and the line must end with
// its own newline.
TEST(LogLine, LocalTimeToMillisecondsThenTheMessage) {
  auto t = SysTime(std::chrono::milliseconds(1700000000123));
  std::string line = LogLine(t, "connect: ok");
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.123 connect: ok\n)"))) << line;
  // The stamp is 23 characters: 10 for the date, 1 blank, 12 for the time with milliseconds. It
  // has to equal what FormatLocal gives for the same layout, so the two cannot drift apart.
  EXPECT_EQ(line.substr(0, 23), FormatLocal(t, TimeLayout::kAppLog));
}

// The limit itself does not rotate: 1024 * 1024 = 1048576 bytes stays, and one byte more rotates.
TEST(LogRotation, OnlyAboveOneMebibyte) {
  const std::pair<uint64_t, bool> cases[] = {
      {0, false}, {1048575, false}, {1048576, false}, {1048577, true}, {50u << 20, true}};
  for (auto [size, rotates] : cases) EXPECT_EQ(NeedsRotation(size), rotates) << size;
}

// settingsObject drops one leading byte-order mark, then trims blanks, then wants '{' first and a
// parse of all that is left. The accepted text is returned as written, not dumped again, so the
// blank inside {"a": 1} survives. A mark after the object is not trimmed and fails the parse.
TEST(SettingsObject, AcceptsOneObjectAndTrimsIt) {
  struct Case {
    const char* what;
    std::string in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"plain", R"({"lang":"ru"})", R"({"lang":"ru"})"},
      {"byte-order mark and blanks", "\xEF\xBB\xBF \r\n\t{\"a\": 1}\n\n ", R"({"a": 1})"},
      {"empty object", "{}", "{}"},
      {"nested and unicode", R"({"n":{"м":[1,2]}})", R"({"n":{"м":[1,2]}})"},
      {"array", "[1,2]", std::nullopt},
      {"empty", "", std::nullopt},
      {"only blanks", " \n\t", std::nullopt},
      {"only a byte-order mark", "\xEF\xBB\xBF", std::nullopt},
      {"unterminated", R"({"a": 1)", std::nullopt},
      {"trailing text", R"({"a": 1} x)", std::nullopt},
      {"two objects", "{}{}", std::nullopt},
      {"string", R"("{}")", std::nullopt},
      {"binary", std::string("{\0\xff\xfe", 4), std::nullopt},
      {"invalid utf-8 in a string", "{\"a\":\"\xc3\x28\"}", std::nullopt},
      {"mark in the middle", "{}\xEF\xBB\xBF", std::nullopt},
      {"too deep", std::string(300, '{') + std::string(300, '}'), std::nullopt},
  };
  // The row's label is printed instead of its input, since some inputs hold NUL or invalid UTF-8
  // bytes.
  for (const Case& c : cases) EXPECT_EQ(settingsObject(c.in), c.out) << c.what;
}

// The id is "win-" and 24 hex digits, the first 12 bytes of the digest. The empty row shows that
// the prefix is hashed too: SHA-256 of no bytes would start with e3b0c442, not ae66ca4a. Changing
// the prefix, the hash or the length would give an unchanged machine a new id, so these values
// must stay fixed.
TEST(Hwid, DigestOfThePrefixedMachineText) {
  // Digests from sha256sum of the same bytes.
  const std::pair<std::string_view, const char*> cases[] = {
      {"9bff9f3a-54f1-4236-9783-fc6d1e0336fb", "win-c70b3edd671e95fe482de988"},
      {"", "win-ae66ca4a9ed8054beb25c0ba"},
      {"ДЕСКТОП-1", "win-1938f6fefd23c9ca7206599e"},
  };
  for (auto [machine, id] : cases) EXPECT_EQ(HwidFor(machine), id) << machine;
}

// The machine id is trimmed, so the newline that ends it does not reach the hash. A missing, empty
// or blank id gives the host name instead.
TEST(Hwid, MachineIdOrHostName) {
  EXPECT_EQ(MachineText("3d1219c7c4c5404aaa1f6d2a48adfda4\n", "host"), "3d1219c7c4c5404aaa1f6d2a48adfda4");
  EXPECT_EQ(MachineText(std::nullopt, "host"), "host");
  EXPECT_EQ(MachineText("", "host"), "host");
  EXPECT_EQ(MachineText(" \n", "host"), "host");
}

// Maker and product are trimmed and joined by one blank, and an empty half leaves no stray blank.
// The fallback is the given prefix plus the host name, used when both halves are blank or `opened`
// is false, even if the strings look good. "To be filled" in any letter case, in either half,
// discards the whole model: "TO BE FILLED" with "X" does not become "X". The same words in another
// order are kept.
TEST(DeviceModel, JoinedOrTheHostFallback) {
  struct Case {
    bool opened;
    const char* maker;
    const char* product;
    const char* model;
  };
  const Case cases[] = {
      {true, "LENOVO", "20XW", "LENOVO 20XW"},
      {true, "  Dell Inc. ", " XPS 13 9310\n", "Dell Inc. XPS 13 9310"},
      {true, "", "Surface Laptop", "Surface Laptop"},
      {true, "ASUS", "", "ASUS"},
      {true, "", "", "Windows PC HOST"},
      {true, " ", "\t", "Windows PC HOST"},
      {false, "LENOVO", "20XW", "Windows PC HOST"},
      {true, "To Be Filled By O.E.M.", "To Be Filled By O.E.M.", "Windows PC HOST"},
      {true, "System manufacturer", "to be filled by o.e.m.", "Windows PC HOST"},
      {true, "TO BE FILLED", "X", "Windows PC HOST"},
      {true, "To be Filled", "", "Windows PC HOST"},
      {true, "Filled To Be", "", "Filled To Be"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ModelText(c.opened, c.maker, c.product, "Windows PC ", "HOST"), c.model) << c.maker << "|" << c.product;
}

// Windows 11 needs both major 10 and build 22000 or above, so major 6 with build 22000 still reads
// as 10. The low 16 bits must be taken before the comparison: 0xF0004A65 is far above 22000 as a
// whole, but its low half 0x4A65 is 19045, which is Windows 10.
TEST(WindowsVersion, ElevenFromBuild22000) {
  struct Case {
    unsigned long major, build;
    const char* text;
  };
  const Case cases[] = {
      {10, 22000, "Windows 11 (build 22000)"},
      {10, 22631, "Windows 11 (build 22631)"},
      {10, 21999, "Windows 10 (build 21999)"},
      {10, 19045, "Windows 10 (build 19045)"},
      {6, 22000, "Windows 10 (build 22000)"},
      {6, 7601, "Windows 10 (build 7601)"},
      {10, 0xF0005F0E, "Windows 11 (build 24334)"},  // the flag bits above 16 are dropped
      {10, 0xF0004A65, "Windows 10 (build 19045)"},
  };
  for (const Case& c : cases) EXPECT_EQ(WindowsVersionText(c.major, c.build), c.text) << c.build;
}

// A value may be bare or in either kind of quotes, and backslash escapes inside it are undone. A
// carriage return at the line end is dropped. An empty name counts as no name, so LinuxVersionText
// then writes plain "Linux" rather than starting with a blank.
TEST(LinuxVersion, PrettyNameAndKernel) {
  struct Case {
    const char* release;
    std::optional<std::string> pretty;
  };
  const Case cases[] = {
      {"NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Fedora Linux 40'\n", "Fedora Linux 40"},
      {"PRETTY_NAME=Arch\r\n", "Arch"},
      {"PRETTY_NAME=\"A \\\"quoted\\\" \\$name\"", "A \"quoted\" $name"},
      {"NAME=x\n", std::nullopt},
      {"PRETTY_NAME=\"\"\n", std::nullopt},
      {"", std::nullopt},
      {"\x01\x02PRETTY_NAME", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(OsReleasePrettyName(c.release), c.pretty) << c.release;
  EXPECT_EQ(LinuxVersionText("Debian GNU/Linux 12 (bookworm)", "6.1.0-18-amd64"),
            "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)");
  EXPECT_EQ(LinuxVersionText(std::nullopt, "6.1.0"), "Linux (kernel 6.1.0)");
}

// The path runs up to and including the last ".exe" in any letter case, which drops an icon index
// such as ",0" or a flag. With C:\a.exe\b.exe a cut at the first match would give a folder. A bare
// ".exe" has no file name in front of it and gives none.
TEST(UninstallIcon, TheExecutablePath) {
  struct Case {
    const char* icon;
    std::optional<std::string> exe;
  };
  const Case cases[] = {
      {R"("C:\Program Files\App\app.exe",0)", R"(C:\Program Files\App\app.exe)"},
      {R"(C:\App\app.exe,-101)", R"(C:\App\app.exe)"},
      {R"(  "C:\App\App.EXE"  )", R"(C:\App\App.EXE)"},
      {R"(C:\App\tool.exe --flag)", R"(C:\App\tool.exe)"},
      {R"(C:\a.exe\b.exe)", R"(C:\a.exe\b.exe)"},
      {R"(C:\Программы\Тест\тест.exe,1)", R"(C:\Программы\Тест\тест.exe)"},
      {R"(C:\App\app.ico)", std::nullopt},
      {R"(C:\App\app.exe.ico)", R"(C:\App\app.exe)"},
      {",C:\\App\\app.exe", ",C:\\App\\app.exe"},  // a comma first is kept
      {".exe", std::nullopt},
      {"\".exe\"", std::nullopt},
      {"", std::nullopt},
      {"\"\"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(IconExecutable(c.icon), c.exe) << c.icon;
}

// The collector asks the given function whether a path exists, so the test needs no real files.
// Offers are compared by file name without letter case, and the first one accepted wins:
// Telegram.exe shuts out telegram.exe from another folder. File names with "unins", "setup" or
// "update" are left out.
TEST(AppCollector, SkipRulesFirstOfAFileNameAndOrder) {
  std::set<std::string> missing = {R"(C:\Gone\gone.exe)"};
  AppCollector apps([&](const std::string& p) { return !missing.contains(p); });
  apps.Offer("Telegram", R"(C:\Users\u\AppData\Roaming\Telegram Desktop\Telegram.exe)");
  apps.Offer("Telegram (portable)", R"(D:\Portable\telegram.exe)");  // same file name: left out
  apps.Offer("Uninstaller", R"(C:\App\Unins000.exe)");
  apps.Offer("Setup", R"(C:\App\SETUP.exe)");
  apps.Offer("Updater", R"(C:\App\AppUpdate.exe)");
  apps.Offer("Gone", R"(C:\Gone\gone.exe)");
  apps.Offer("Gone elsewhere", R"(C:\Other\gone.exe)");  // the missing one did not take the name
  apps.Offer("discord", R"(C:\Discord\Discord.exe)");
  apps.Offer("Браузер", "/opt/browser/browser");
  apps.Offer("brave", "/usr/bin/brave");
  // Take is called on an rvalue, so the collector is given up here and must not be used
  // afterwards.
  auto list = std::move(apps).Take();
  std::vector<std::string> names;
  for (const auto& e : list) names.push_back(e.name);
  // The order ignores letter case: "brave" and "discord" come before "Gone elsewhere", while plain
  // byte order would put the capitals first.
  EXPECT_EQ(names, (std::vector<std::string>{"brave", "discord", "Gone elsewhere", "Telegram", "Браузер"}));
  EXPECT_EQ(list[3].path, R"(C:\Users\u\AppData\Roaming\Telegram Desktop\Telegram.exe)");
}

TEST(AppEntry, JsonHasExactlyNameAndPath) {
  AppEntry e{"Discord", R"(C:\Discord\Discord.exe)"};
  // Comparing the whole dumped text makes an added, missing or renamed key fail, which a lookup of
  // the two known keys would not notice.
  EXPECT_EQ(json::Dump(ToJson(e)), R"({"name":"Discord","path":"C:\\Discord\\Discord.exe"})");
  AppEntry back;
  ASSERT_TRUE(FromJson(ToJson(e), back));
  EXPECT_EQ(back.path, e.path);
  EXPECT_FALSE(FromJson(json::Value::parse(R"({"name":1})"), back));
}

TEST(SystemProxy, OursOnlyWhenOnAndExact) {
  struct Case {
    bool enabled;
    const char* server;
    bool ours;
  };
  const Case cases[] = {
      {true, "127.0.0.1:10809", true},
      {false, "127.0.0.1:10809", false},
      {true, "http=127.0.0.1:10809;https=127.0.0.1:10809", false},
      {true, "127.0.0.1:10809;", false},
      {true, " 127.0.0.1:10809", false},
      {true, "127.0.0.1:1080", false},
      {true, "127.0.0.1:108090", false},
      {true, "localhost:10809", false},
      {true, "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ProxyIsOurs(c.enabled, c.server, "127.0.0.1:10809"), c.ours) << c.server;
}

// The port must be digits only and within 1 to 65535, and the host must not be empty. "[::1]:8080"
// has to be split at its last colon, and the brackets stay part of the host.
TEST(SystemProxy, HostAndPort) {
  struct Case {
    const char* address;
    std::optional<std::pair<std::string, uint16_t>> split;
  };
  const Case cases[] = {
      {"127.0.0.1:10809", std::pair<std::string, uint16_t>{"127.0.0.1", 10809}},
      {"[::1]:8080", std::pair<std::string, uint16_t>{"[::1]", 8080}},
      {"proxy:65535", std::pair<std::string, uint16_t>{"proxy", 65535}},
      {"proxy:65536", std::nullopt},
      {"proxy:0", std::nullopt},
      {"proxy:", std::nullopt},
      {":80", std::nullopt},
      {"proxy", std::nullopt},
      {"proxy:8o", std::nullopt},
      {"proxy:-1", std::nullopt},
  };
  for (const Case& c : cases) {
    auto hp = SplitHostPort(c.address);
    // This has to stop the test on a mismatch, because *c.split below is read only on the strength
    // of hp having a value.
    ASSERT_EQ(hp.has_value(), c.split.has_value()) << c.address;
    if (hp) {
      EXPECT_EQ(std::make_pair(hp->host, hp->port), *c.split) << c.address;
    }
  }
}

// Writing uses single quotes and escapes the apostrophe and the backslash. Reading also takes
// double quotes, the form GLib prints for text with an apostrophe in it. A bare 10809 is a number,
// not a string, and gives none, whereas '' is a valid empty string.
TEST(SystemProxy, GVariantTextBothWays) {
  EXPECT_EQ(GVariantString("manual"), "'manual'");
  EXPECT_EQ(GVariantString(R"(it's \ here)"), R"('it\'s \\ here')");
  EXPECT_EQ(GVariantStringList({"localhost", "::1"}), "['localhost', '::1']");
  EXPECT_EQ(GVariantStringList({}), "[]");
  const std::pair<const char*, std::optional<std::string>> parsed[] = {
      {"'manual'\n", "manual"}, {"\"it's\"", "it's"}, {R"('a\'b')", "a'b"},
      {"''", ""},               {"10809", std::nullopt}, {"'open", std::nullopt}, {"", std::nullopt},
  };
  for (auto& [text, value] : parsed) EXPECT_EQ(ParseGVariantString(text), value) << text;
  for (std::string s : {"manual", "a'b\\c", "127.0.0.1"}) EXPECT_EQ(ParseGVariantString(GVariantString(s)), s);
}

// Only keys under [Desktop Entry] count: the action group's Name, Exec and Hidden=true must not
// replace those of the main group. Name[ru] is a different key from Name, and a line without '='
// is skipped rather than failing the file. Exec keeps its quotes here, as SplitExec removes them
// later.
TEST(DesktopEntry, TheKeysOfTheMainGroup) {
  const char* text =
      "# comment\n"
      "[Desktop Entry]\r\n"
      "Type = Application\n"
      "Name=Telegram Desktop\n"
      "Name[ru]=Телеграм\n"
      "Exec=\"/opt/Telegram App/Telegram\" -- %u\n"
      "NoDisplay=false\n"
      "garbage line\n"
      "[Desktop Action quit]\n"
      "Name=Quit\n"
      "Exec=/bin/false\n"
      "Hidden=true\n";
  auto e = ParseDesktopEntry(text);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->type, "Application");
  EXPECT_EQ(e->name, "Telegram Desktop");
  EXPECT_EQ(e->exec, "\"/opt/Telegram App/Telegram\" -- %u");
  EXPECT_FALSE(e->hidden);
  EXPECT_FALSE(e->no_display);

  EXPECT_FALSE(ParseDesktopEntry("[Other]\nName=x\n"));
  // The explicit length keeps the leading NUL in the text; without it the string would be empty.
  EXPECT_FALSE(ParseDesktopEntry(std::string("\0\xff[Desktop", 9)));
  EXPECT_TRUE(ParseDesktopEntry("[Desktop Entry]\nHidden=true\n")->hidden);
  EXPECT_TRUE(ParseDesktopEntry("[Desktop Entry]\nNoDisplay=true\n")->no_display);
  // The file text is a\sb\\c: \s becomes a blank and the doubled backslash a single one, giving "a
  // b\c".
  EXPECT_EQ(ParseDesktopEntry("[Desktop Entry]\nName=a\\sb\\\\c\n")->name, "a b\\c");
  EXPECT_EQ(ParseDesktopEntry("[Desktop Entry]\nX-Flatpak=org.telegram.desktop\n")->flatpak, "org.telegram.desktop");
}

// Inside quotes a backslash escapes only the quote, dollar, backtick and backslash, so \n stays
// two characters. Quoted and bare pieces that touch form one argument. A pair of empty quotes is
// one empty argument, while an empty line is none at all, and an open quote fails the whole line.
TEST(DesktopEntry, ExecArguments) {
  using Args = std::vector<std::string>;
  struct Case {
    const char* exec;
    std::optional<Args> args;
  };
  const Case cases[] = {
      {"firefox %u", Args{"firefox", "%u"}},
      {"  a   b\tc ", Args{"a", "b", "c"}},
      {R"("/opt/My App/run" --x)", Args{"/opt/My App/run", "--x"}},
      {R"("a \"q\" \$HOME \`x\` \\ b")", Args{R"(a "q" $HOME `x` \ b)"}},
      {R"("a\nb")", Args{R"(a\nb)"}},
      {R"(pre"fix")", Args{"prefix"}},
      {R"("")", Args{""}},
      {R"("open)", std::nullopt},
      {"", Args{}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitExec(c.exec), c.args) << c.exec;
}

// QuoteExecArg and SplitExec must agree on quoting, or a program path with blanks, quotes or
// dollar signs would break into wrong arguments.
TEST(DesktopEntry, QuotedArgumentsSplitBackWhole) {
  for (std::string arg : {"/usr/bin/orlix", "/opt/ORLIX net/ORLIX.net", R"(/tmp/a"b$c`d\e)", "/tmp/it's",
                          "/tmp/100%", "/home/Иван/ORLIX.net", "/tmp/semi;colon&amp"}) {
    std::string exec = QuoteExecArg(arg) + " --tray";
    auto args = SplitExec(exec);
    ASSERT_TRUE(args) << exec;
    ASSERT_EQ(args->size(), 2u) << exec;
    // A percent sign stays doubled: launchers turn "%%" into "%".
    std::string expected = arg;
    // Stepping by 2 passes over the pair just made; a step of 1 would find the inserted sign again
    // without end. In "/tmp/100%" the sign is at 8, the text becomes "/tmp/100%%" and the search
    // goes on from 10.
    for (size_t at = expected.find('%'); at != std::string::npos; at = expected.find('%', at + 2))
      expected.insert(at, "%");
    EXPECT_EQ((*args)[0], expected) << exec;
    EXPECT_EQ((*args)[1], "--tray");
    // Written into the file and read back by the entry parser.
    auto e = ParseDesktopEntry(AutostartEntry(arg));
    ASSERT_TRUE(e) << arg;
    EXPECT_EQ(e->exec, exec);
    EXPECT_EQ(e->name, "ORLIX.net");
    EXPECT_EQ(e->type, "Application");
  }
}

// A leading env and its NAME=value words are passed over to reach the real program; env with
// nothing after it gives none. For "flatpak run" the first word that is not an option is the app
// id, --command is kept apart, and a run without an app gives none. Other flatpak commands count
// as an ordinary program.
TEST(DesktopEntry, ProgramOfAnExecLine) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> program, app, command;
  };
  const Case cases[] = {
      {{"firefox", "%u"}, "firefox", "", ""},
      {{"env", "GDK_BACKEND=x11", "LANG=ru_RU.UTF-8", "/opt/app/run", "%F"}, "/opt/app/run", "", ""},
      {{"/usr/bin/env", "A=1", "app"}, "app", "", ""},
      {{"env"}, std::nullopt, "", ""},
      {{}, std::nullopt, "", ""},
      {{"/usr/bin/flatpak", "run", "--branch=stable", "--arch=x86_64", "--command=telegram-desktop",
        "org.telegram.desktop", "--", "%u"},
       "/usr/bin/flatpak", "org.telegram.desktop", "telegram-desktop"},
      {{"flatpak", "run", "com.discordapp.Discord"}, "flatpak", "com.discordapp.Discord", ""},
      {{"flatpak", "run", "--branch=stable"}, std::nullopt, "", ""},
      {{"flatpak", "list"}, "flatpak", "", ""},
  };
  for (const Case& c : cases) {
    auto p = ProgramOfExec(c.args);
    ASSERT_EQ(p.has_value(), c.program.has_value()) << (c.args.empty() ? "" : c.args[0]);
    if (!p) continue;
    EXPECT_EQ(p->program, *c.program);
    EXPECT_EQ(p->flatpak_app, c.app);
    EXPECT_EQ(p->flatpak_command, c.command);
  }
  // The command key counts only in the [Application] group; the same key under [Runtime] gives
  // none.
  EXPECT_EQ(FlatpakMetadataCommand("[Application]\nname=org.x.App\ncommand=x-app\n"), "x-app");
  EXPECT_EQ(FlatpakMetadataCommand("[Runtime]\ncommand=no\n"), std::nullopt);
}

}  // namespace
}  // namespace orlix::system
