/*
 * Checks the folder rules on path text alone, without touching the disk, so the cases run on any
 * system. Two tests walk tables of paths with the expected answer, and the others compare single
 * calls. The removal table matters most, since what MayRemove accepts may be deleted whole.
 */
#include <gtest/gtest.h>

#include "installer/folder.h"

namespace orlix::installer {
namespace {

TEST(FolderTest, DefaultIsTheSixtyFourBitProgramFilesFolder) {
  EXPECT_EQ(DefaultDir(R"(C:\Program Files)", R"(C:\Program Files (x86))"), R"(C:\Program Files\ORLIX.net)");
  // The trailing separator must not be doubled when the name is joined on.
  EXPECT_EQ(DefaultDir("", R"(D:\Programs\)"), R"(D:\Programs\ORLIX.net)");
  EXPECT_EQ(DefaultDir("", ""), R"(C:\Program Files\ORLIX.net)");
}

// Covers any letter case, mixed separators, drive and share roots, and a name that merely begins
// with the product's and so still gets a folder inside it.
TEST(FolderTest, AChosenFolderGetsTheProductFolderUnlessItIsOne) {
  struct Case {
    const char* chosen;
    const char* want;
  } cases[] = {
      {R"(D:\Apps)", R"(D:\Apps\ORLIX.net)"},
      {R"(D:\Apps\orlix.net)", R"(D:\Apps\orlix.net)"},
      {R"(D:\Apps\ORLIX.NET\)", R"(D:\Apps\ORLIX.NET)"},
      {R"(D:\Apps\)", R"(D:\Apps\ORLIX.net)"},
      {R"(D:\)", R"(D:\ORLIX.net)"},
      {R"(D:/Apps//x/../ORLIX.net)", R"(D:\Apps\ORLIX.net)"},
      {R"(\\server\share)", R"(\\server\share\ORLIX.net)"},
      {R"(D:\Apps\ORLIX.net.old)", R"(D:\Apps\ORLIX.net.old\ORLIX.net)"},
  };
  // The input is streamed into the message, so a failure shows which row broke.
  for (const auto& c : cases) EXPECT_EQ(ChosenDir(c.chosen), c.want) << c.chosen;
}

TEST(FolderTest, ParentsAndSameNames) {
  EXPECT_EQ(ParentDir(R"(C:\Program Files\ORLIX.net)"), R"(C:\Program Files)");
  EXPECT_EQ(ParentDir(R"(C:\ORLIX.net\)"), R"(C:\)");
  // A root has no parent and comes back unchanged, still with its separator.
  EXPECT_EQ(ParentDir(R"(C:\)"), R"(C:\)");
  EXPECT_TRUE(SamePath(R"(C:\Program Files\ORLIX.net\uninstall.exe)", R"(c:/program files/orlix.NET/Uninstall.EXE)"));
  EXPECT_TRUE(SamePath(R"(C:\a\.\b\..\ORLIX.net\uninstall.exe)", R"(C:\a\ORLIX.net\uninstall.exe)"));
  EXPECT_FALSE(SamePath(R"(C:\Users\me\Downloads\ORLIX.net-Setup.exe)", R"(C:\Program Files\ORLIX.net\uninstall.exe)"));
  EXPECT_EQ(JoinDir(R"(C:\x)", "a.exe"), R"(C:\x\a.exe)");
  EXPECT_EQ(JoinDir(R"(C:\)", "a.exe"), R"(C:\a.exe)");
}

// The refused rows fall into groups: roots and ordinary folders, relative paths, paths whose
// resolved end is another folder, and characters that would change the meaning of a command line.
TEST(FolderTest, OnlyAFullPathEndingInTheProductNameMayBeRemovedWhole) {
  struct Case {
    const char* dir;
    bool may;
  } cases[] = {
      {R"(C:\Program Files\ORLIX.net)", true},
      {R"(D:\Apps\orlix.NET\)", true},
      {R"(\\server\share\ORLIX.net)", true},
      {R"(C:\Program Files\ORLIX.net\..\ORLIX.net)", true},
      {"", false},
      {R"(C:\)", false},
      {R"(C:\Program Files)", false},
      {R"(C:\Windows)", false},
      {R"(C:\Users\me)", false},
      {"ORLIX.net", false},                              // relative
      {R"(C:ORLIX.net)", false},                         // relative to the drive's current folder
      {R"(\ORLIX.net)", false},                          // relative to the current drive
      {R"(C:\Program Files\ORLIX.net\..)", false},       // that is Program Files
      {R"(C:\ORLIX.net\zapret)", false},
      {R"(C:\ORLIX.net.old)", false},
      {R"(C:\a" & rd /s /q "C:\ORLIX.net)", false},     // a quote would end the folder's quotes
      {R"(C:\%SystemRoot%\ORLIX.net)", false},           // cmd would expand it
      {"C:\\x\nrd\\ORLIX.net", false},
      {R"(\\server)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MayRemove(c.dir), c.may) << c.dir;
}

}  // namespace
}  // namespace orlix::installer
