// Registration with the real service control manager (Wine's under test):
// install twice, the service answers on the product's pipe, uninstall twice.

#include <gtest/gtest.h>

#include "service/ipc/client.h"
#include "service/ipc/records.h"
#include "testing/spine/spine.h"

namespace orlix::svc {
namespace {

// Removes the registration however the test ends, so no service is left
// running inside the Wine server.
struct UninstallAtEnd {
  ~UninstallAtEnd() { spine::RunProgram(spine::ServiceExe(), {"uninstall"}); }
};

TEST(ScmTest, InstallTwiceServesThePipeAndUninstallTwiceSucceeds) {
  UninstallAtEnd cleanup;
  ipc::Client client(ipc::kPipeName);
  for (int round = 0; round < 2; ++round) {
    auto r = spine::RunProgram(spine::ServiceExe(), {"install"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Settings this service manager refuses are named as warnings, nothing else.
    for (std::string_view rest = r.err; !rest.empty();) {
      size_t lf = rest.find('\n');
      EXPECT_TRUE(rest.starts_with("warning: set ")) << r.err;
      rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    }
    // The SCM process started this service afresh: the old connection is dead,
    // the client reconnects without the caller noticing.
    ipc::Hello h;
    ASSERT_TRUE(client.CallNoParams("hello", h));
    EXPECT_EQ(h, (ipc::Hello{1, "1.0.1"}));
  }
  for (int round = 0; round < 2; ++round) {
    auto r = spine::RunProgram(spine::ServiceExe(), {"uninstall"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  auto gone = client.Call("hello");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), ipc::kServiceNotRunning);
}

}  // namespace
}  // namespace orlix::svc
