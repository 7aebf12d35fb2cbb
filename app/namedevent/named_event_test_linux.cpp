// The socket side of named events: who may reach them and what is left behind.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "app/namedevent/named_event.h"
#include "testing/spine/spine.h"

namespace orlix::namedevent {
namespace {

class NamedEventSockets : public ::testing::Test {
 protected:
  // Mode 0700 is needed for any Create or Signal to succeed, as group or other permissions make
  // the folder unusable.
  void SetUp() override {
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    ::chmod(dir_.path().c_str(), 0700);
  }
  spine::TempDir dir_;
};

TEST_F(NamedEventSockets, TheSocketIsTheUsersAloneAndGoesWithItsOwner) {
  auto ev = Create({"Local\\ORLIX.net.test.mode"}, IfExists::kFail);
  ASSERT_TRUE(ev) << ev.error().Text();
  // The file name is what follows "Local\", directly inside the runtime folder.
  auto path = dir_.path() / "ORLIX.net.test.mode";
  struct stat st{};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ev->reset();
  EXPECT_NE(::lstat(path.c_str(), &st), 0);
  // Counts everything in the folder, so it would also catch a leftover ".tmp" name from creation,
  // not just the event's own.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 0) << "no temporary name is left";
}

TEST_F(NamedEventSockets, ANameLeftByADeadProcessIsTakenOver) {
  auto path = dir_.path() / "ORLIX.net.test.stale";
  // A raw socket plays the dead owner: closing it leaves the bound file in place, as a killed
  // process would.
  int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);  // the file stays, nobody reads it
  // The file exists but refuses the connection, which counts as "nobody has it" and not as an
  // error.
  EXPECT_EQ(Signal("Local\\ORLIX.net.test.stale"), Result<bool>(false));
  // The first link meets the old file, the probe finds nobody behind it, the file is removed and
  // the second link succeeds.
  auto ev = Create({"Local\\ORLIX.net.test.stale"}, IfExists::kFail);
  ASSERT_TRUE(ev) << ev.error().Text();
  EXPECT_EQ(Signal("Local\\ORLIX.net.test.stale"), Result<bool>(true));
  EXPECT_EQ((*ev)->Wait(), Result<size_t>(0));
}

TEST_F(NamedEventSockets, OnlyAPrivateRuntimeFolderAndPlainNamesAreUsed) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string name;
  } cases[] = {
      {"no runtime folder", [] { ::unsetenv("XDG_RUNTIME_DIR"); }, "Local\\ORLIX.net.x"},
      {"a relative runtime folder", [] { ::setenv("XDG_RUNTIME_DIR", "run", 1); }, "Local\\ORLIX.net.x"},
      {"a folder others may read", [this] { ::chmod(dir_.path().c_str(), 0755); }, "Local\\ORLIX.net.x"},
      {"a name with a slash", [] {}, "Local\\../x"},
      {"an empty name", [] {}, "Local\\"},
      {"a hidden name", [] {}, "Local\\.x"},
  };
  // Folder and variable are restored before each arrange, because the case before may have unset
  // or changed them; otherwise a name case could fail for the folder's sake.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    ::chmod(dir_.path().c_str(), 0700);
    c.arrange();
    EXPECT_FALSE(Create({c.name}, IfExists::kFail));
    // This expects an error. A successful Result holding false, the answer for a missing event,
    // would not pass.
    EXPECT_FALSE(Signal(c.name));
  }
  ::chmod(dir_.path().c_str(), 0700);
}

}  // namespace
}  // namespace orlix::namedevent
