/*
 * Exercises the file functions on the real file system, in a temporary folder whose name is partly
 * Cyrillic, so each path built from it also tests the UTF-8 conversion. One test writes, replaces
 * and reads a file, one provokes failures, and one asks for the running program's path.
 */
#include "common/fs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace orlix {
namespace {

// Unique per run, so that two runs of the suite at once keep to their own files.
std::filesystem::path TempDir(const char* name) {
  auto unique = std::to_string(std::random_device{}());
  auto dir = std::filesystem::temp_directory_path() / fs::FromUtf8("orlix-fs-" + std::string(name) + "-" + unique + "-Папка");
  // Only clears the path; the folder does not exist until a test creates it.
  std::filesystem::remove_all(dir);
  return dir;
}

TEST(Fs, AtomicReplaceAndCappedRead) {
  auto dir = TempDir("atomic");
  ASSERT_TRUE(fs::MakeDirs(dir / "a" / "b"));
  ASSERT_TRUE(fs::MakeDirs(dir / "a" / "b"));  // existing folder is fine
  auto file = dir / "a" / "b" / fs::FromUtf8("настройки.json");
  ASSERT_TRUE(fs::WriteFileAtomic(file, "first"));
  ASSERT_TRUE(fs::WriteFileAtomic(file, "second, longer"));
  auto data = fs::ReadFile(file, 1024);
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, "second, longer");

  auto capped = fs::ReadFile(file, 5);
  ASSERT_FALSE(capped);
  EXPECT_TRUE(capped.error().Text().contains("larger than 5 bytes"));
  // The content is 14 bytes long, so a cap equal to the size must pass.
  EXPECT_TRUE(fs::ReadFile(file, 14));

  // No temporary files are left beside the target.
  int count = 0;
  for (auto& e : std::filesystem::directory_iterator(dir / "a" / "b")) (void)e, ++count;
  EXPECT_EQ(count, 1);
  EXPECT_EQ(fs::ToUtf8(file.filename()), "настройки.json");
  std::filesystem::remove_all(dir);
}

TEST(Fs, ErrorsCarryTheSystemCode) {
  auto dir = TempDir("missing");
  auto r = fs::ReadFile(dir / "nope", 10);
  ASSERT_FALSE(r);
  EXPECT_TRUE(FindSysCode(r.error()).has_value());
  // The parent folder is missing, so creating the temporary file already fails.
  EXPECT_FALSE(fs::WriteFileAtomic(dir / "no-such-folder" / "f", "x"));
}

TEST(Fs, ProgramPathIsThisTestProgram) {
  auto exe = fs::ProgramPath();
  ASSERT_TRUE(exe) << exe.error().Text();
  EXPECT_TRUE(exe->is_absolute()) << fs::ToUtf8(*exe);
  // stem() drops the .exe that Windows adds.
  EXPECT_EQ(exe->stem(), "common_test");
  EXPECT_TRUE(std::filesystem::is_regular_file(*exe));
}

}  // namespace
}  // namespace orlix
