/*
 * Checks the full list of entry values for one folder, in order, and then DirSizeKB against a real
 * temporary tree that grows step by step. The size expectations are cumulative, so the order of
 * the writes matters.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "installer/uninstall_entry.h"
#include "testing/spine/spine.h"

namespace orlix::installer {
namespace {

TEST(UninstallEntryTest, ValuesNameTheFolderItsProgramsAndItsSize) {
  using V = EntryValue;
  // The quotes inside the raw string belong to the expected value.
  const std::string q = R"("C:\Program Files\ORLIX.net\uninstall.exe")";
  EXPECT_EQ(UninstallValues(R"(C:\Program Files\ORLIX.net)", 4711),
            (std::vector<V>{
                {"DisplayName", false, "ORLIX.net"},
                {"DisplayVersion", false, "1.0.1"},
                {"Publisher", false, "ORLIX.net"},
                {"DisplayIcon", false, R"(C:\Program Files\ORLIX.net\ORLIX.net.exe,0)"},
                {"InstallLocation", false, R"(C:\Program Files\ORLIX.net)"},
                {"UninstallString", false, q + " /uninstall"},
                {"QuietUninstallString", false, q + " /uninstall /quiet"},
                {"URLInfoAbout", false, "https://orlix.net"},
                {"HelpLink", false, "https://t.me/orlixnet_support"},
                {"NoModify", true, "", 1},
                {"NoRepair", true, "", 1},
                {"EstimatedSize", true, "", 4711},
            }));
}

TEST(UninstallEntryTest, EstimatedSizeCountsEveryFileBelowTheFolderInWholeKiB) {
  spine::TempDir dir;
  auto write = [&](const std::filesystem::path& rel, size_t n) {
    std::filesystem::create_directories((dir.path() / rel).parent_path());
    // The temporary stream is closed at the end of the statement, so the file has its full length
    // before its size is read.
    std::ofstream(dir.path() / rel, std::ios::binary) << std::string(n, 'x');
  };
  EXPECT_EQ(DirSizeKB(dir.path()), 0u);
  write("a.bin", 1536);
  // 1536 / 1024 is 1.5, and the half is dropped.
  EXPECT_EQ(DirSizeKB(dir.path()), 1u);
  write("zapret/bin/b.bin", 511);
  write("zapret/lists/c.txt", 1);
  std::filesystem::create_directories(dir.path() / "empty");
  // 1536 + 511 + 1 = 2048 bytes, exactly 2 KiB; rounding down each file by itself would give 1.
  // The empty folder adds nothing.
  EXPECT_EQ(DirSizeKB(dir.path()), 2u);
  EXPECT_EQ(DirSizeKB(dir.path() / "missing"), 0u);
}

}  // namespace
}  // namespace orlix::installer
