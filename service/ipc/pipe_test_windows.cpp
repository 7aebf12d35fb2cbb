// The named pipe's access list as the system reports it.

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "common/win/wide.h"
#include "service/ipc/pipe.h"
#include "testing/spine/spine.h"

namespace orlix::ipc {
namespace {

TEST(NamedPipeTest, GrantsSystemAndAdministratorsAllAndInteractiveUsersReadWriteOnly) {
  std::string name = spine::TestPipeName();
  auto ln = ListenPipe(name, {});
  ASSERT_TRUE(ln) << ln.error().Text();
  HANDLE h = CreateFileW(win::Wide(name).c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  ASSERT_EQ(GetSecurityInfo(h, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  LPWSTR text = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                   &text, nullptr));
  std::string sddl = win::Narrow(text);
  LocalFree(text);
  LocalFree(sd);
  CloseHandle(h);
  // Protected (no inherited entries), exactly three entries. Windows stores
  // the generic rights mapped to pipe rights; Wine keeps them generic.
  EXPECT_TRUE(sddl == "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x12019f;;;IU)" ||
              sddl == "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GWGR;;;IU)")
      << sddl;
}

}  // namespace
}  // namespace orlix::ipc
