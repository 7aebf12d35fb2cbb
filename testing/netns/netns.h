#pragma once
// Test support on Linux: a "client" and an "internet" network namespace of
// their own, joined by two veth pairs, with programs run inside them. The
// client's default route goes out through eth0; eth1 is a second way out
// that tests can route through. Nothing outside the two namespaces changes,
// and both are removed on destruction (and, at the next start, when the test
// program that made them died without removing them).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"

namespace orlix::netns {

// Addresses of the two links, the internet side first.
inline constexpr const char* kInternet4 = "10.77.0.1";
inline constexpr const char* kClient4 = "10.77.0.2";
inline constexpr const char* kInternet6 = "fd77::1";
inline constexpr const char* kClient6 = "fd77::2";
inline constexpr const char* kSecondInternet4 = "10.78.0.1";
inline constexpr const char* kSecondClient4 = "10.78.0.2";
// Addresses of the internet namespace off both links, reached only through
// the client's routes (as a server on the internet would be). The IPv6 one
// is from the documentation prefix, which clients treat as public.
inline constexpr const char* kRemote4 = "10.79.0.1";
inline constexpr const char* kRemote6 = "2001:db8:79::1";
// One outside every private range, which a full tunnel carries through its
// server as it would any public address.
inline constexpr const char* kPublic4 = "11.79.0.1";

struct CommandResult {
  int exit_code = -1;
  std::string output;  // standard output and standard error together
};

class Namespaces {
 public:
  // Creates both namespaces with a name unique to this process and object.
  static Result<std::unique_ptr<Namespaces>> Create();
  ~Namespaces();
  Namespaces(const Namespaces&) = delete;
  Namespaces& operator=(const Namespaces&) = delete;

  const std::string& client() const { return client_; }
  const std::string& internet() const { return internet_; }

  // The /etc/hosts that programs started as a Process in `ns` see (through
  // the namespace's own /etc/netns folder, removed with it).
  Result<void> SetHosts(const std::string& ns, const std::string& text) const;
  // The file such programs see as /etc/`name`, and writing it. Each
  // namespace starts with a resolv.conf naming the internet side of eth0, as
  // a home router's resolver would be.
  std::filesystem::path EtcFile(const std::string& ns, const std::string& name) const;
  Result<void> WriteEtcFile(const std::string& ns, const std::string& name, const std::string& text) const;

  // Runs `argv` inside namespace `ns` to its end.
  CommandResult Run(const std::string& ns, const std::vector<std::string>& argv) const;

 private:
  Namespaces(std::string client, std::string internet) : client_(std::move(client)), internet_(std::move(internet)) {}
  std::string client_, internet_;
};

// A program started inside a namespace (by `ip netns exec`, which gives it
// the namespace's /etc files) with extra environment variables, its output
// in a file. Killed on destruction unless it ended.
class Process {
 public:
  Process(const std::string& ns, const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const std::filesystem::path& output);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int sig);
  // Waits for the end and returns the exit code (128 + signal when killed).
  int Wait();
  // The exit code once the program ended within `timeout`, else -1.
  int WaitFor(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int code_ = -1;
};

// Moves the calling thread into namespace `ns`; sockets it opens afterwards
// live there.
Result<void> EnterNamespace(const std::string& ns);

// True once host:port accepts a TCP connection from inside `ns`, trying for
// up to `timeout`.
bool WaitForListener(const std::string& ns, const std::string& host, uint16_t port,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace orlix::netns
