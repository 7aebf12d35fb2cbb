// The service program as a black box: its command line, and `debug` serving
// the real pipe from a temporary data folder.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/format.h"
#include "common/fs.h"
#include "common/log.h"
#include "service/ipc/client.h"
#include "service/ipc/line_reader.h"
#include "service/ipc/records.h"
#include "service/svc/paths.h"
#include "testing/spine/spine.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace orlix::svc {
namespace {

// Runs the real program and compares its exit code and both output streams exactly. "bogus
// install" shows that the first word decides and a later valid command is not carried out,
// "Install" that case matters, and the tab that control characters are escaped in the message.
TEST(ServiceCommandTest, AnswersEachInvocationWithItsTextAndExitCode) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* out;
    const char* err;
  } cases[] = {
#ifdef _WIN32
      {{}, 2, "OrlixService is started by Windows. Use: install | uninstall | debug\n", ""},
#else
      {{}, 2, "OrlixService is started by systemd. Use: install | uninstall | debug\n", ""},
#endif
      {{"bogus", "install"}, 1, "", "unknown command \"bogus\"\n"},
      {{"Install"}, 1, "", "unknown command \"Install\"\n"},
      {{"a\tb"}, 1, "", "unknown command \"a\\tb\"\n"},
  };
  for (const auto& c : cases) {
    auto r = spine::RunProgram(spine::ServiceExe(), c.args);
    // The run without arguments has no first word to show in a failure message.
    std::string name = c.args.empty() ? "<none>" : c.args[0];
    EXPECT_EQ(r.exit_code, c.code) << name;
    EXPECT_EQ(r.out, c.out) << name;
    EXPECT_EQ(r.err, c.err) << name;
  }
}

class DebugServiceTest : public ::testing::Test {
 protected:
  // A fresh service process for each test, so no test sees the connections or state of another.
  void SetUp() override { service_.Start(); }
  spine::DebugService service_;
};

TEST_F(DebugServiceTest, ServesHelloAndKeepsItsFilesInTheDataFolder) {
  ipc::Client c(service_.pipe());
  ipc::Hello h;
  ASSERT_TRUE(c.CallNoParams("hello", h));
  EXPECT_EQ(h, (ipc::Hello{1, "1.0.1"}));
  EXPECT_TRUE(std::filesystem::is_directory(service_.data_dir() / "logs"));
  // The read limit of 100 is well above the expected 32 bytes, so a longer file would show up as a
  // wrong size.
  auto secret = fs::ReadFile(service_.data_dir() / "tg-secret", 100);
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->size(), 32u);
  EXPECT_NE(service_.Stderr().find(" debug: listening, Ctrl+C to stop\n"), std::string::npos) << service_.Stderr();

  // The same secret after a restart: the link the user added keeps working.
  service_.Start();
  // Compares with the content read before the restart; a newly generated secret would differ.
  EXPECT_EQ(fs::ReadFile(service_.data_dir() / "tg-secret", 100), secret);
}

// Follows one client object through a restart and a stop. After the restart its call succeeds
// without a visible error, because the client reconnects; after the stop it gets the fixed "not
// running" text instead of a system error.
TEST_F(DebugServiceTest, TheCallerSeesOneTextWhenTheServiceIsGoneAndNothingAfterARestart) {
  ipc::Client c(service_.pipe());
  ASSERT_TRUE(c.Call("status"));
  service_.Start();  // the client's connection is now dead
  ipc::Status st;
  ASSERT_TRUE(c.CallNoParams("status", st));
  EXPECT_EQ(st.state, "off");
  service_.Stop();
  auto r = c.Call("status");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), ipc::kServiceNotRunning);
}

// Wine serves named pipes through one wineserver process; with the other
// Windows tests running beside it, 200 clients there measure the machine
// rather than the service, so it gets a quarter of them.
int LoadClients() {
#ifdef _WIN32
  // Wine's ntdll exports this function and the one in Windows does not, which tells the two apart
  // at run time.
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) return 50;
#endif
  return 200;
}

// Each client writes whole batches before reading, so requests pile up and the answers must still
// come in the order sent. A broken line has to get its own error answer without closing the
// connection or shifting later answers.
TEST_F(DebugServiceTest, AnswersManyClientsInOrderWithGarbageInterleaved) {
  const int kClients = LoadClients();
  // 500 requests in batches of 125 make four rounds for each client.
  constexpr int kRequests = 500, kBatch = 125;
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int ci = 0; ci < kClients; ++ci) {
    clients.emplace_back([&, ci] {
      auto conn = ipc::DialPipe(service_.pipe(), std::chrono::seconds(10));
      if (!conn) {
        failures++;
        return;
      }
      ipc::LineReader reader(**conn, 65536, 1 << 20);
      for (int sent = 0; sent < kRequests; sent += kBatch) {
        std::string batch;
        std::vector<std::string> want;
        for (int i = sent; i < sent + kBatch; ++i) {
          // Ids differ across clients, so an answer sent to the wrong connection is noticed:
          // client 3 starts at 3000001, client 4 at 4000001.
          int64_t id = int64_t(ci) * 1000000 + i + 1;
          const char* method = i % 2 ? "status" : "hello";
          batch += Sprintf(R"({"id":%d,"method":"%s"})", id, method) + "\n";
          want.push_back(Sprintf(R"({"id":%d,)", id));
          // Adds a bad line after every seventh request: cut-off JSON for i = 7 or 21, control
          // bytes for i = 0 or 14. The first batch thus holds 18 bad lines and expects 143
          // answers.
          if (i % 7 == 0) {
            batch += i % 14 ? "{\"id\":5,\"method\":\n" : "\x01\x02garbage\r\n";
            // The id is 0 even for the cut-off line that contained "id":5, as that line never
            // parsed.
            want.push_back(R"({"id":0,"error":"bad request"})");
          }
        }
        if (!(*conn)->Write(batch)) {
          failures++;
          return;
        }
        for (const auto& w : want) {
          auto line = reader.Next();
          // Compares the start of the line, enough to check id and order without fixing the
          // result's content.
          if (!line || !*line || !(**line).starts_with(w)) {
            failures++;
            return;
          }
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(failures, 0);
  // A new client must still be served after the load.
  ipc::Client after(service_.pipe());
  EXPECT_TRUE(after.Call("hello"));
}

// Tests both sides of the limit: 5242880 bytes stay and are appended to, 5242881 are moved. An
// older "service.log.1" exists in each case, so a move must also replace it.
TEST(ServiceLogTest, MovesAsideOnlyALogLargerThanFiveMebibytes) {
  constexpr size_t kLimit = 5 * 1024 * 1024;
  struct Case {
    size_t size;
    bool moved;
  } cases[] = {{kLimit + 1, true}, {kLimit, false}, {6 * 1024 * 1024, true}, {0, false}};
  for (const auto& c : cases) {
    spine::TempDir dir;
    std::filesystem::create_directories(dir.path() / "logs");
    auto log_file = dir.path() / "logs" / "service.log";
    ASSERT_TRUE(fs::WriteFileAtomic(log_file, std::string(c.size, 'a')));
    ASSERT_TRUE(fs::WriteFileAtomic(dir.path() / "logs" / "service.log.1", "older"));
    OpenServiceLog(dir.path());
    log::Line("hello");
    // Takes the log off the file before the sizes are read.
    log::UseStderr();
    auto now = std::filesystem::file_size(log_file);
    auto old = std::filesystem::file_size(dir.path() / "logs" / "service.log.1");
    if (c.moved) {
      EXPECT_EQ(old, c.size) << c.size;
      // The new log holds just the "hello" line, far below 100 bytes.
      EXPECT_LT(now, 100u) << c.size;
    } else {
      // Still the five bytes of "older", so nothing was moved over it.
      EXPECT_EQ(old, 5u) << c.size;
      EXPECT_GT(now, c.size) << c.size;  // appended to
    }
  }
}

// At exactly the limit the file stays; one byte more and it is deleted. The returned path is the
// same either way.
TEST(ServiceLogTest, DeletesOnlyAnOversizedEngineLog) {
  constexpr size_t kLimit = 5 * 1024 * 1024;
  for (size_t size : {kLimit, kLimit + 1}) {
    spine::TempDir dir;
    std::filesystem::create_directories(dir.path() / "logs");
    ASSERT_TRUE(fs::WriteFileAtomic(dir.path() / "logs" / "engine.log", std::string(size, 'e')));
    auto path = PrepareEngineLog(dir.path());
    EXPECT_EQ(path, dir.path() / "logs" / "engine.log");
    EXPECT_EQ(std::filesystem::exists(path), size == kLimit) << size;
  }
}

}  // namespace
}  // namespace orlix::svc
