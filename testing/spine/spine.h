#pragma once
// Test helpers for the service spine: child processes with captured output
// and a real `OrlixService debug` serving a pipe of its own.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/ipc/client.h"
#include "testing/tempdir/temp_dir.h"

namespace orlix::spine {

using Env = std::map<std::string, std::string>;

using testing::TempDir;

// A program started with extra environment variables; its standard output
// and standard error go to files. Killed on destruction unless it ended.
class ChildProcess {
 public:
  ChildProcess(const std::filesystem::path& exe, const std::vector<std::string>& args, const Env& env,
               const std::filesystem::path& out_file, const std::filesystem::path& err_file);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const;
  void Kill();
  // Waits for the end and returns the exit code.
  int Wait();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct ProgramResult {
  int exit_code = -1;
  std::string out, err;
};

// Runs a program to its end.
ProgramResult RunProgram(const std::filesystem::path& exe, const std::vector<std::string>& args,
                         const Env& env = {});

// A pipe name no other test uses. On Linux its socket goes to the folder
// named by ORLIX_PIPE_DIR, which is set to the temporary folder when unset.
std::string TestPipeName();

void SetPipeDirForTests(const std::filesystem::path& dir);
// Removes what a killed server of `pipe` left behind (its Linux socket file).
void RemovePipeLeftovers(const std::string& pipe);

// The service program beside the running test program.
std::filesystem::path ServiceExe();
// The folder of the running test program.
std::filesystem::path TestProgramDir();

// `OrlixService debug` with ProgramData in a temporary folder and a pipe of
// its own (on Linux in the socket folder of TestPipeName), serving until
// destroyed.
class DebugService {
 public:
  DebugService();
  ~DebugService();

  // Further environment of the service, for the next Start.
  Env extra_env;

  // Starts (again) and returns once "hello" is answered.
  void Start();
  void Stop();

  const std::string& pipe() const { return pipe_; }
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path data_dir() const { return dir_.path() / "ORLIX.net"; }
  std::string Stderr() const;

 private:
  TempDir dir_;
  std::string pipe_;
  std::unique_ptr<ChildProcess> proc_;
};

}  // namespace orlix::spine
