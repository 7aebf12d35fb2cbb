/*
 * Runs child programs with their output captured, and keeps a debug service running on a pipe of
 * its own. Both rest on ChildProcess, which writes output to files in a temporary folder, from
 * where it is read back. Start ends any former service, launches a new one and polls it until it
 * answers; Stop kills it, waits for its end and only then clears what the pipe left.
 */
#include "testing/spine/spine.h"

#include <chrono>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <thread>

#include "common/format.h"
#include "common/fs.h"

namespace orlix::spine {

namespace {
std::string RandomHex() {
  std::random_device rd;
  return Sprintf("%08x%08x", rd(), rd());
}
}  // namespace

ProgramResult RunProgram(const std::filesystem::path& exe, const std::vector<std::string>& args, const Env& env) {
  TempDir dir;
  ProgramResult r;
  {
    ChildProcess p(exe, args, env, dir.path() / "out", dir.path() / "err");
    r.exit_code = p.Wait();
  }
  r.out = fs::ReadFile(dir.path() / "out", 1 << 20).value_or("");
  r.err = fs::ReadFile(dir.path() / "err", 1 << 20).value_or("");
  return r;
}

std::filesystem::path TestProgramDir() { return fs::ProgramPath().value().parent_path(); }

std::string TestPipeName() {
  if (std::getenv("ORLIX_PIPE_DIR") == nullptr) SetPipeDirForTests(std::filesystem::temp_directory_path());
  return Sprintf(R"(\\.\pipe\orlix-spine-%s)", RandomHex());
}

DebugService::DebugService() : pipe_(TestPipeName()) {}

DebugService::~DebugService() { Stop(); }

// Relies on the constructor's TestPipeName call, which makes sure ORLIX_PIPE_DIR is set before it
// is read here.
void DebugService::Start() {
  Stop();
  // The socket folder is this process's, so that clients here find it.
  Env env{{"ProgramData", fs::ToUtf8(root())}, {"ORLIX_PIPE_DIR", std::getenv("ORLIX_PIPE_DIR")},
          {"ORLIX_PIPE_NAME", pipe_}};
  // insert keeps existing keys, so extra_env cannot replace the three variables above.
  env.insert(extra_env.begin(), extra_env.end());
  proc_ = std::make_unique<ChildProcess>(ServiceExe(), std::vector<std::string>{"debug"}, env, root() / "out",
                                         root() / "err");
  ipc::Client c(pipe_);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!c.Call("hello")) {
    // On a timeout proc_ stays set, so the next Stop or the destructor still ends the child.
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("service did not start: " + Stderr());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void DebugService::Stop() {
  if (!proc_) return;
  proc_->Kill();
  proc_->Wait();
  proc_.reset();
  RemovePipeLeftovers(pipe_);
}

std::string DebugService::Stderr() const { return fs::ReadFile(root() / "err", 1 << 20).value_or(""); }

}  // namespace orlix::spine
