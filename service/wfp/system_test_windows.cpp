// The Windows binding against the system's own facilities. Wine's WFP opens
// no session, which exercises the failure path end to end; the token and
// security-descriptor code runs for real.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/log.h"
#include "service/wfp/api_windows.h"
#include "service/wfp/blocker.h"
#include "service/wfp/identity_windows.h"

namespace orlix::wfp {
namespace {

// Wine's ntdll exports wine_get_version and the Windows one does not, so the export tells them
// apart.
bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(WindowsFirewall, FailedSessionOpenIsLocatedAndLeavesTheFirewallOff) {
  WindowsApi api;
  ProcessIdentity identity;
  Firewall firewall(api, identity);
  const net::IpAddr dns[] = {*net::IpAddr::Parse("10.211.73.2")};
  const net::IpAddr servers[] = {*net::IpAddr::Parse("198.51.100.7")};
  struct Case {
    const char* what;
    std::function<Result<void>()> run;
  };
  // Both cases use the same firewall, so the second also checks that a failed first call left it
  // usable.
  const Case cases[] = {
      {"the filter set", [&] { return firewall.EnableFirewall(1, false, dns); }},
      {"the transitional block", [&] { return firewall.BlockFirewall(servers); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = c.run();
    // Where a session opens there is no failure to examine, so the whole test ends here as
    // skipped.
    if (r) GTEST_SKIP() << "this system's WFP opened a session";
    const std::string& text = r.error().Text();
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(text.rfind("Firewall error at ", 0), 0u) << text;
    EXPECT_NE(text.find("blocker.cpp:"), std::string::npos) << text;
    // The numeric code must survive the wrapping in located text; its exact value is checked only
    // under Wine.
    EXPECT_TRUE(FindSysCode(r.error()).has_value()) << text;
    if (UnderWine()) {
      EXPECT_TRUE(HasSysCode(r.error(), 1764)) << text;  // RPC_S_CANNOT_SUPPORT
    }
    EXPECT_FALSE(firewall.Enabled());
    EXPECT_FALSE(firewall.Blocking());
  }
  firewall.DisableFirewall();
}

TEST(WindowsIdentity, ExecutablePathIsThisProgram) {
  ProcessIdentity identity;
  auto path = identity.ExecutablePath();
  ASSERT_TRUE(path) << path.error().Text();
  EXPECT_NE(path->find("wfp_test.exe"), std::string::npos) << *path;
}

// Outside the service control manager the token has no service SID, so the
// process user stands in and the fallback is logged.
TEST(WindowsIdentity, DescriptorGrantsMatchRightToTheTokenUser) {
  std::vector<std::string> lines;
  // The sink writes into a local vector, so it is replaced before the first ASSERT, which may
  // return early.
  log::SetSink([&](std::string_view line) { lines.emplace_back(line); });
  ProcessIdentity identity;
  auto sd = identity.ServiceSecurityDescriptor();
  log::SetSink({});
  ASSERT_TRUE(sd) << sd.error().Text();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("WFP: no service SID in token, using process user SID"), std::string::npos);

  // The cast works on a plain byte buffer because a self-relative descriptor holds offsets instead
  // of pointers.
  auto* desc = reinterpret_cast<PSECURITY_DESCRIPTOR>(sd->data());
  ASSERT_TRUE(IsValidSecurityDescriptor(desc));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(desc, &control, &revision));
  EXPECT_EQ(revision, 1u);
  EXPECT_TRUE(control & SE_SELF_RELATIVE);
  EXPECT_TRUE(control & SE_DACL_PRESENT);
  EXPECT_FALSE(control & SE_DACL_DEFAULTED);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(desc, &present, &dacl, &defaulted));
  // A DACL can be present yet null, which would grant everyone full access.
  ASSERT_NE(dacl, nullptr);
  ASSERT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(allowed->Header.AceFlags, 0);
  // Equality instead of a bit test makes any additional right fail.
  EXPECT_EQ(allowed->Mask, 0x1u);

  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  // A TOKEN_USER with the largest SID (16 + 68 bytes on 64-bit) fits in 256. User.Sid points into
  // this buffer, so it must outlive the comparison, while the token need not.
  std::vector<uint8_t> buf(256);
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, buf.data(), static_cast<DWORD>(buf.size()), &size));
  CloseHandle(token);
  // The ACE stores its SID inline from SidStart on, so that field's address is the SID's address.
  EXPECT_TRUE(EqualSid(&allowed->SidStart, reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid));
}

}  // namespace
}  // namespace orlix::wfp
