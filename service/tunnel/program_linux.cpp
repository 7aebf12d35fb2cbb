/*
 * Runs a program as a child process, feeds it the input and waits for its exit status. The parent
 * closes its end of the socket before waiting, since a program that reads to the end of its input
 * would otherwise never finish.
 */
#include "service/tunnel/program_linux.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace orlix::tunnel {

bool RunProgram(const std::vector<std::string>& argv, const std::string& input) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // A socket rather than a pipe: a program that exits without reading its
  // input must not end the service with SIGPIPE.
  int in[2];
  // Close-on-exec keeps the parent's end out of the program; the copy dup2 puts on descriptor 0
  // does not inherit the flag.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return false;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(in[0]);
    ::close(in[1]);
    return false;
  }
  if (pid == 0) {
    ::dup2(in[0], 0);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  for (size_t at = 0; at < input.size();) {
    ssize_t n = ::send(in[1], input.data() + at, input.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A program that stops reading ends the sending only; its exit status still decides the
    // result.
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  ::close(in[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace orlix::tunnel
