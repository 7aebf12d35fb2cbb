#pragma once
// Test support on Linux: the network sockets of a process and everything it
// started, for tests that prove a program neither listens nor reaches out.

#include <sys/types.h>

#include <string>
#include <vector>

namespace orlix::testing {

// One line per TCP or UDP socket of `root` and its descendants that listens
// or has a peer outside the loopback range, such as "tcp listen 127.0.0.1:9222".
std::vector<std::string> ListeningOrOutside(pid_t root);

// `root` and every process below it.
std::vector<pid_t> ProcessTree(pid_t root);
// Its arguments separated by blanks; empty once it ended.
std::string CommandLine(pid_t pid);

}  // namespace orlix::testing
