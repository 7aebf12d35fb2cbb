// Who may use the service's socket: its owner and its group, nobody else.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "service/ipc/client.h"
#include "service/ipc/pipe.h"
#include "testing/spine/spine.h"

namespace orlix::svc {
namespace {

// Connects to `path` as user and group `id` in a child process; returns the
// child's errno (0 for a successful connect).
int ConnectAs(uid_t id, const std::string& path) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) ::_exit(100);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::_exit(rc == 0 ? 0 : errno);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PipeAccessTest, OthersAreRefusedAndOwnerMayConnect) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  spine::DebugService service;
  service.Start();
  std::string sock = ipc::SocketPath(service.pipe()).string();
  struct stat st{};
  ASSERT_EQ(::stat(sock.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  constexpr uid_t kNobody = 65534;
  EXPECT_EQ(ConnectAs(kNobody, sock), EACCES);
  EXPECT_EQ(ConnectAs(0, sock), 0);
}

TEST(PipeAccessTest, TheConfiguredGroupMayConnect) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  group* g = ::getgrnam("nogroup");
  if (g == nullptr) GTEST_SKIP() << "no group nogroup";
  spine::DebugService service;
  service.extra_env["ORLIX_PIPE_GROUP"] = "nogroup";
  service.Start();
  std::string sock = ipc::SocketPath(service.pipe()).string();
  struct stat st{};
  ASSERT_EQ(::stat(sock.c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, g->gr_gid);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(ConnectAs(g->gr_gid, sock), 0);  // nobody:nogroup, through the group
}

}  // namespace
}  // namespace orlix::svc
