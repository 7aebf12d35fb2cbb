/*
 * Runs Runner against real processes: a small helper program is copied into a temporary install
 * folder under the name winws2.exe. Each run of the helper leaves a file in "bin" whose name
 * carries its pid and whose content is its arguments, so the tests count these files to count
 * starts. The restart delay runs on a fake clock moved by hand, while real starts and exits are
 * polled with Eventually. One test launches this test binary a second time to play a service that
 * dies without cleaning up.
 */
#include "service/zapret/runner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "common/fs.h"
#include "common/log.h"
#include "common/testing/fake_clock.h"
#include "service/zapret/args.h"
#include "testing/tempdir/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

namespace orlix::zapret {
namespace {

namespace sfs = std::filesystem;
using namespace std::chrono_literals;

sfs::path OwnFolder() { return fs::ProgramPath().value().parent_path(); }

sfs::path StandIn() {
#ifdef _WIN32
  return OwnFolder() / "winws_standin.exe";
#else
  return OwnFolder() / "winws_standin";
#endif
}

// Replaces an existing copy and adds the owner's rights, so that the file can be executed on
// systems with permission bits.
void Install(const sfs::path& as) {
  sfs::create_directories(as.parent_path());
  sfs::copy_file(StandIn(), as, sfs::copy_options::overwrite_existing);
  sfs::permissions(as, sfs::perms::owner_all, sfs::perm_options::add);
}

std::string Slurp(const sfs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Real processes take real time to start and write; this waits for what they do.
bool Alive(int pid) {
#ifdef _WIN32
  // Opening the process is not proof of life: an ended process can still be opened while someone
  // holds a handle to it. Its handle is signaled once it has ended, so a zero-length wait that
  // times out means it is still running.
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return false;
  bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
#else
  // Reparented and reaped once it has died; a zombie has no executable left.
  std::error_code ec;
  return sfs::exists("/proc/" + std::to_string(pid) + "/exe", ec) &&
         !sfs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).empty();
#endif
}

void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

// Sleeps 5 ms between tries, up to 2000 times, so it gives up after at least 10 seconds, with one
// last check at the end. The predicate runs many times and must tolerate that.
template <class Pred>
bool Eventually(Pred pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

// Lists the files left by helper runs, one per run, in no particular order. Tests index the result
// only after checking that it has a single entry.
std::vector<sfs::path> ArgFiles(const sfs::path& bin) {
  std::vector<sfs::path> out;
  for (const auto& e : sfs::directory_iterator(bin)) {
    if (e.path().filename().string().starts_with("args-")) out.push_back(e.path());
  }
  return out;
}

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sfs::create_directories(dir_ / "lua");
    sfs::create_directories(dir_ / "lists");
    sfs::create_directories(root_ / "logs");
    std::ofstream(dir_ / "lists" / "list-general.txt") << "discord.com\n";
    Install(Bin() / "winws2.exe");
    // The sink may be called from a watcher thread, hence the lock. It captures the fixture, so
    // TearDown replaces it before log_ is destroyed.
    log::SetSink([this](std::string_view line) {
      std::lock_guard lock(log_mu_);
      log_ += line;
    });
  }
  void TearDown() override {
    log::SetSink({});
  }

  sfs::path Bin() const { return dir_ / "bin"; }
  sfs::path LogFile() const { return root_ / "logs" / "zapret.log"; }
  Settings Config() const { return {.Dir = dir_, .LogFile = LogFile(), .MediaDomain = "discord.media"}; }
  std::string Log() {
    std::lock_guard lock(log_mu_);
    return log_;
  }
  // Makes the helper exit by itself after `ms` milliseconds. The file has to exist before the
  // start, and it affects later runs too until a test removes it.
  void ExitAfter(int ms) { std::ofstream(Bin() / "exit-after-ms") << ms; }
  bool StateIs(Runner& r, const std::string& state, const std::string& err = "") {
    return r.State() == std::pair(state, err);
  }

  testing::TempDir tmp_{"zapret-test"};
  // Refers into tmp_, and dir_ is built from it, so these three members must stay in this order.
  const sfs::path& root_ = tmp_.path();
  const sfs::path dir_ = root_ / "zapret";
  FakeClock clock_;
  std::mutex log_mu_;
  std::string log_;
};

TEST_F(RunnerTest, StartsTheProgramAsConfigured) {
  // One user list exists with content and the others are missing, so the checks below can tell
  // "left untouched" from "created empty".
  std::ofstream(dir_ / "lists" / "list-exclude-user.txt", std::ios::binary) << "keep.example\n";
  std::ofstream(LogFile()) << "old run\n";
  Runner r(Config(), clock_);
  ASSERT_TRUE(r.Start().has_value());
  EXPECT_TRUE(StateIs(r, "on"));
  // The file can appear before its content is written, so the wait also looks for a piece of the
  // arguments.
  ASSERT_TRUE(Eventually([&] { return ArgFiles(Bin()).size() == 1 && Slurp(ArgFiles(Bin())[0]).find("tls_4pda") != std::string::npos; }));

  // Arguments arrive intact (quoting included) and the working folder is "bin".
  std::string want;
  for (const auto& a : CommandArgs(dir_ / "lua", dir_ / "lists", "discord.media")) want += a + "\n";
  EXPECT_EQ(Slurp(ArgFiles(Bin())[0]), want);

  for (const char* name : kUserLists) EXPECT_TRUE(sfs::exists(dir_ / "lists" / name)) << name;
  EXPECT_EQ(Slurp(dir_ / "lists" / "list-exclude-user.txt"), "keep.example\n");
  EXPECT_EQ(Slurp(dir_ / "lists" / "list-general-user.txt"), "");

  // Both output streams go to the log, which starts empty at every start.
  ASSERT_TRUE(Eventually([&] {
    std::string s = Slurp(LogFile());
    return s.find("stand-in out") != std::string::npos && s.find("stand-in err") != std::string::npos;
  }));
  EXPECT_EQ(Slurp(LogFile()).find("old run"), std::string::npos);
  EXPECT_NE(Log().find("zapret: started pid "), std::string::npos);

  // A second Start starts nothing.
  ASSERT_TRUE(r.Start().has_value());
  EXPECT_EQ(ArgFiles(Bin()).size(), 1u);

  r.Stop();
  EXPECT_TRUE(StateIs(r, "off"));
  EXPECT_EQ(Log().find("leftover"), std::string::npos) << "the runner's own child is not a stray";
}

TEST_F(RunnerTest, UnopenableLogDoesNotStopTheStart) {
  Settings s = Config();
  // The parent folder does not exist, so opening the log fails. The start must go on without
  // redirected output.
  s.LogFile = root_ / "no such folder" / "zapret.log";
  Runner r(s, clock_);
  ASSERT_TRUE(r.Start().has_value());
  EXPECT_TRUE(StateIs(r, "on"));
  EXPECT_TRUE(Eventually([&] { return ArgFiles(Bin()).size() == 1; }));
}

TEST_F(RunnerTest, MissingProgramIsAnError) {
  sfs::remove(Bin() / "winws2.exe");
  Runner r(Config(), clock_);
  auto res = r.Start();
  ASSERT_FALSE(res.has_value());
  const std::string text = "winws2.exe is missing (antivirus may have removed it)";
  EXPECT_EQ(res.error().Text(), text);
  // State repeats the error that Start returned, because a failed start leaves the program wanted.
  // Only Stop turns this into "off".
  EXPECT_TRUE(StateIs(r, "error", text));
  r.Stop();
  EXPECT_TRUE(StateIs(r, "off"));
}

// The helper exits at once with code 3, which gives the error text below. At 4999 ms on the fake
// clock the state must still be "error", and one millisecond later the program must be back.
TEST_F(RunnerTest, ExitIsRestartedAfterFiveSeconds) {
  ExitAfter(0);
  Runner r(Config(), clock_);
  ASSERT_TRUE(r.Start().has_value());
  const std::string exited = "winws2 exited: exit status 3";
  ASSERT_TRUE(Eventually([&] { return StateIs(r, "error", exited); }));
  EXPECT_NE(Log().find("zapret: " + exited + ", restarting"), std::string::npos);

  // Removed before the clock moves, so that the second run stays up and "on" can be observed.
  sfs::remove(Bin() / "exit-after-ms");
  // The watcher thread registers the timer, so the clock must not move until it is there.
  clock_.WaitForWaiters(1);
  clock_.Advance(kRestartDelay - 1ms);
  EXPECT_TRUE(StateIs(r, "error", exited));
  clock_.Advance(1ms);
  EXPECT_TRUE(StateIs(r, "on"));
  EXPECT_TRUE(Eventually([&] { return ArgFiles(Bin()).size() == 2; }));
}

// Restarts are scheduled by the watcher of a child that ran. A respawn that fails has no watcher,
// so the error stays and no timer is left waiting.
TEST_F(RunnerTest, FailedRespawnIsNotRetried) {
  ExitAfter(0);
  Runner r(Config(), clock_);
  ASSERT_TRUE(r.Start().has_value());
  ASSERT_TRUE(Eventually([&] { return r.State().first == "error"; }));
  clock_.WaitForWaiters(1);
  sfs::remove(Bin() / "winws2.exe");
  clock_.Advance(kRestartDelay);
  EXPECT_TRUE(StateIs(r, "error", "winws2.exe is missing (antivirus may have removed it)"));
  EXPECT_EQ(clock_.Waiters(), 0u);
}

// Stop leaves the timer in place. When it fires, the callback finds the program no longer wanted,
// so the count of argument files stays at one.
TEST_F(RunnerTest, StopCancelsAPendingRestart) {
  ExitAfter(0);
  Runner r(Config(), clock_);
  ASSERT_TRUE(r.Start().has_value());
  ASSERT_TRUE(Eventually([&] { return r.State().first == "error"; }));
  clock_.WaitForWaiters(1);
  r.Stop();
  sfs::remove(Bin() / "exit-after-ms");
  clock_.Advance(kRestartDelay);
  EXPECT_TRUE(StateIs(r, "off"));
  EXPECT_EQ(ArgFiles(Bin()).size(), 1u);
}

TEST_F(RunnerTest, StraysOfThisInstallAreEndedOthersLeftAlone) {
  auto procs = NewProcesses();
  struct Stray {
    sfs::path image;
    bool ours;
  };
  // The first copy matches by lying in "bin", the second only by the "ORLIX.net" folder in its
  // path, and the third by neither, which makes two strays to end.
  const Stray strays[] = {
      {Bin() / "winws.exe", true},
      {root_ / "other" / "ORLIX.net" / "zapret" / "winws2.exe", true},
      {root_ / "elsewhere" / "winws2.exe", false},
  };
  std::vector<std::unique_ptr<Child>> running;
  // Every copy is written before any is started: a child forked while a
  // copy is still open for writing would keep it busy and its exec would fail.
  for (const auto& s : strays) Install(s.image);
  for (const auto& s : strays) {
    auto c = procs->Spawn({.program = s.image, .args = {}, .workDir = s.image.parent_path()});
    ASSERT_TRUE(c.has_value()) << c.error().Text();
    running.push_back(std::move(*c));
  }
  // A child shows its own image only once it has started; each writes its
  // arguments file first thing.
  for (const auto& s : strays) {
    ASSERT_TRUE(Eventually([&] { return !ArgFiles(s.image.parent_path()).empty(); })) << s.image;
  }
  {
    Runner r(Config(), clock_);
    // Stop looks for strays even though this Runner was never started.
    r.Stop();
    EXPECT_NE(Log().find("zapret: ended 2 leftover winws2"), std::string::npos) << Log();
  }
  for (size_t i = 0; i < running.size(); ++i) {
    if (strays[i].ours) {
      // A process ended from outside reports a failure from Wait, which shows that it did not
      // finish by itself.
      EXPECT_FALSE(running[i]->Wait().has_value());
    }
  }
  // The foreign copy is still running: ending strays again finds nothing,
  // while our own handle can still end it.
  EXPECT_EQ(procs->EndStrays(Bin(), 0), 0);
  running[2]->Terminate();
  EXPECT_FALSE(running[2]->Wait().has_value());
}

TEST_F(RunnerTest, DestroyingTheRunnerEndsTheProgram) {
  int pid = 0;
  {
    Runner r(Config(), clock_);
    ASSERT_TRUE(r.Start().has_value());
    ASSERT_TRUE(Eventually([&] { return ArgFiles(Bin()).size() == 1; }));
    // The stem is "args-" followed by the pid: for "args-1234", dropping five characters leaves
    // 1234. The runner is destroyed at the end of this block.
    pid = std::stoi(ArgFiles(Bin())[0].stem().string().substr(5));
  }
  // Nothing of this install runs any more.
  EXPECT_GT(pid, 0);
  EXPECT_EQ(NewProcesses()->EndStrays(Bin(), 0), 0);
}

// Run by the test below in a process of its own, which dies without any
// cleanup while the program runs.
TEST(RunnerHost, StartsAndDies) {
  const char* dir = std::getenv("ORLIX_ZAPRET_HOST_DIR");
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "only run as the host of TiedToTheServiceLife";
  FakeClock clock;
  // Allocated and never deleted, so ~Runner does not run and cannot end the program itself.
  auto* r = new Runner({.Dir = dir, .LogFile = {}, .MediaDomain = "discord.media"}, clock);
  // Exit code 2 reaches the outer test as a failed Wait, which tells a failed start from a normal
  // death.
  if (!r->Start()) std::_Exit(2);
  while (ArgFiles(sfs::path(dir) / "bin").empty()) std::this_thread::sleep_for(5ms);
  // _Exit skips destructors and exit handlers, so ending the program is left to whatever ties it
  // to this process.
  std::_Exit(0);
}

TEST_F(RunnerTest, TiedToTheServiceLife) {
  // The variable must be set before the spawn, since the host reads it from the environment it
  // inherits. It is emptied afterwards, and the host test treats an empty value like a missing
  // one.
  SetEnv("ORLIX_ZAPRET_HOST_DIR", dir_.string());
  auto procs = NewProcesses();
  auto host = procs->Spawn({.program = fs::ProgramPath().value(),
                            .args = {"--gtest_filter=RunnerHost.*"},
                            .workDir = root_});
  SetEnv("ORLIX_ZAPRET_HOST_DIR", "");
  ASSERT_TRUE(host.has_value()) << host.error().Text();
  EXPECT_TRUE((*host)->Wait().has_value());
  auto files = ArgFiles(Bin());
  // Also catches a host that skipped its test: that exits successfully too, but leaves no
  // arguments file.
  ASSERT_EQ(files.size(), 1u);
  const int pid = std::stoi(files[0].stem().string().substr(5));
  // The program's end may trail the host's exit a little, so this polls instead of checking once.
  EXPECT_TRUE(Eventually([&] { return !Alive(pid); })) << "the program outlived the service";
}

}  // namespace
}  // namespace orlix::zapret
