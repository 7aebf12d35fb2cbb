/*
 * Supplies the Windows helpers for the shared tests and reads back the access list that secureDir
 * gave the folder, comparing it in its text form.
 */
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "common/win/wide.h"
#include "service/update/sys.h"
#include "service/update/sys_testing.h"
#include "testing/tempdir/temp_dir.h"

namespace orlix::update {

// Changes the process's own environment block, which runDetached passes on by giving
// CreateProcessW no block of its own.
void SetEnvironment(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(win::Wide(name).c_str(), win::Wide(value).c_str());
}

std::string ProgramFile(const std::string& name) { return name + ".exe"; }

namespace {

TEST(SecureDirWindows, SystemAndAdministratorsOnly) {
  testing::TempDir base("orlix-secure");
  auto dir = base.path() / "update";
  ASSERT_TRUE(secureDir(dir));
  ASSERT_TRUE(std::filesystem::is_directory(dir));
  // Wine answers every file's security query from the Unix mode bits and
  // keeps no descriptor, so only real Windows can show what was set.
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
    GTEST_SKIP() << "Wine keeps no file security descriptors";
  }
  PSECURITY_DESCRIPTOR sd = nullptr;
  // Points into the descriptor returned in sd, so it is not freed separately.
  PACL dacl = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(dir.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &sd),
            ERROR_SUCCESS);
  LPWSTR text = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                   &text, nullptr));
  std::string sddl = win::Narrow(text);
  LocalFree(text);
  LocalFree(sd);
  // The whole string is compared, so an additional entry, a lost P (protected) flag or missing
  // inheritance (OICI) fails the test as well as a wrong account.
  EXPECT_EQ(sddl, "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
}

}  // namespace
}  // namespace orlix::update
