/*
 * Supplies the Linux helpers for the shared tests and checks what only Linux can show: file modes,
 * ownership and the treatment of symbolic links.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/fs.h"
#include "service/update/sys.h"
#include "service/update/sys_testing.h"
#include "testing/tempdir/temp_dir.h"

namespace orlix::update {


void SetEnvironment(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

std::string ProgramFile(const std::string& name) { return name; }

namespace {

TEST(SecureDirLinux, OwnerOnlyAndNoFollowing) {
  testing::TempDir tmp("orlix-secure");
  const auto& base = tmp.path();
  std::filesystem::create_directories(base / "elsewhere");
  ASSERT_TRUE(fs::WriteFileAtomic(base / "elsewhere" / "keep", "x"));
  // A link planted where the folder goes is replaced, and its target kept.
  std::filesystem::create_directory_symlink(base / "elsewhere", base / "update");
  // With no umask the system masks nothing out, so the modes found below are the ones the code
  // asked for. The mask belongs to the whole process and is put back right after the call.
  mode_t old = ::umask(0);
  auto r = secureDir(base / "update");
  ::umask(old);
  ASSERT_TRUE(r) << r.error().Text();
  struct stat st {};
  // lstat looks at the name itself; stat would follow a surviving link and report its target as a
  // folder.
  ASSERT_EQ(::lstat((base / "update").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_TRUE(std::filesystem::exists(base / "elsewhere" / "keep"));

  auto f = createPrivateFile(base / "update" / "x.part");
  ASSERT_TRUE(f);
  f->reset();
  ASSERT_EQ(::stat((base / "update" / "x.part").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace orlix::update
