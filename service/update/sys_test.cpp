/*
 * Checks the platform calls of the updater and the Windows command-line quoting in one set of
 * tests. Whatever differs between systems is reached through SetEnvironment and ProgramFile, while
 * TestProgramDir is defined here for all of them. A detached program hands nothing back to its
 * starter, so the start test has a stub write the arguments it received to a file and compares
 * that file with what was sent.
 */
#include "service/update/sys.h"

#include <gtest/gtest.h>

#include "common/fs.h"
#include "common/win/cmdline.h"
#include "service/update/sys_testing.h"
#include "testing/installer-stub/record.h"
#include "testing/tempdir/temp_dir.h"

namespace orlix::update {

std::filesystem::path TestProgramDir() { return fs::ProgramPath().value().parent_path(); }

namespace {

TEST(WindowsCommandLine, QuotesLikeTheRuntimeParses) {
  struct Case {
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {{"/quiet", "/relaunch"}, R"(C:\p\setup.exe /quiet /relaunch)"},
      {{""}, R"(C:\p\setup.exe "")"},
      {{"two words"}, R"(C:\p\setup.exe "two words")"},
      {{R"(say "hi")"}, R"(C:\p\setup.exe "say \"hi\"")"},
      {{R"(C:\dir\)"}, R"(C:\p\setup.exe C:\dir\)"},
      {{R"(C:\my dir\)"}, R"(C:\p\setup.exe "C:\my dir\\")"},
      {{R"(a\\"b)"}, R"(C:\p\setup.exe "a\\\\\"b")"},
      {{"tab\there"}, "C:\\p\\setup.exe \"tab\there\""},
  };
  for (const auto& c : cases) EXPECT_EQ(win::QuoteCommandLine(R"(C:\p\setup.exe)", c.args), c.want);
  EXPECT_EQ(win::QuoteCommandLine(R"(C:\Program Files\x.exe)", {}), R"("C:\Program Files\x.exe")");
}

class SysTest : public ::testing::Test {
 protected:
  testing::TempDir tmp_{"orlix-sys-test"};
  // Refers into tmp_, so it has to stay declared after it.
  const std::filesystem::path& dir_ = tmp_.path();
};

TEST_F(SysTest, SecureDirStartsEmpty) {
  auto d = dir_ / "update";
  std::filesystem::create_directories(d / "sub");
  ASSERT_TRUE(fs::WriteFileAtomic(d / "sub" / "old.exe", "old"));
  ASSERT_TRUE(secureDir(d)) << "first";
  EXPECT_TRUE(std::filesystem::is_directory(d));
  EXPECT_TRUE(std::filesystem::is_empty(d));
  // Files can be made inside, and the next call wipes them again.
  auto f = createPrivateFile(d / "a.part");
  ASSERT_TRUE(f) << f.error().Text();
  ASSERT_EQ(std::fwrite("data", 1, 4, f->get()), 4u);
  // Closing flushes the four buffered bytes; before that the read below could find an empty file.
  f->reset();
  EXPECT_EQ(*fs::ReadFile(d / "a.part", 10), "data");
  ASSERT_TRUE(secureDir(d));
  EXPECT_TRUE(std::filesystem::is_empty(d));
  // A missing parent is an error, not a crash.
  EXPECT_FALSE(secureDir(dir_ / "no" / "such" / "parent"));
}

TEST_F(SysTest, RunDetachedPassesArgumentsUnchanged) {
  auto record = dir_ / "record.json";
  // Has to come before the start, because the child receives its environment at that moment.
  SetEnvironment(orlix::testing::kStubRecordVariable, fs::ToUtf8(record));
  std::string stub = fs::ToUtf8(TestProgramDir() / ProgramFile("installer_stub"));
  std::vector<std::string> args = {"/quiet", "/relaunch", "two words", R"(quo"te)", R"(C:\trailing\)", "", "юникод"};
  auto r = runDetached(stub, args);
  ASSERT_TRUE(r) << r.error().Text();
  auto got = orlix::testing::WaitForRecordedArguments(record);
  ASSERT_TRUE(got);
  // The record also holds the program's own name in front, so seven arguments give eight entries.
  ASSERT_EQ(got->size(), args.size() + 1);
  EXPECT_EQ(std::vector<std::string>(got->begin() + 1, got->end()), args);

  auto missing = runDetached(fs::ToUtf8(dir_ / ProgramFile("no-such-program")), {"/quiet"});
  EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace orlix::update
