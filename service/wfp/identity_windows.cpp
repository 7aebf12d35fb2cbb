/*
 * Finds the SID the service permits are granted to and wraps it in a security descriptor. The SID
 * comes from the token's groups if one of them is a service SID, otherwise from the token user. It
 * then passes through a one-entry ACL and an absolute descriptor into a flat, self-relative copy
 * that the caller owns.
 */
#include "service/wfp/identity_windows.h"

// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on

#include "common/fs.h"
#include "common/log.h"
#include "common/win/handle.h"
#include "service/wfp/helpers.h"

namespace orlix::wfp {
namespace {

constexpr DWORD kMatchFilterRight = 0x1;  // FWP_ACTRL_MATCH_FILTER

Result<std::vector<uint8_t>> TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS cls) {
  DWORD size = 0;
  // Called without a buffer just to learn the size, so its failure is expected and only a size of
  // zero counts as an error.
  GetTokenInformation(token, cls, nullptr, 0, &size);
  if (size == 0) return Fail(SysError(GetLastError()));
  std::vector<uint8_t> buf(size);
  if (!GetTokenInformation(token, cls, buf.data(), size, &size)) return Fail(SysError(GetLastError()));
  return buf;
}

std::vector<uint8_t> SidBytes(PSID sid) {
  auto* p = static_cast<const uint8_t*>(sid);
  return std::vector<uint8_t>(p, p + GetLengthSid(sid));
}

// The SID the service permits are granted to, from the process token.
Result<std::vector<uint8_t>> ChooseSid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return Fail(SysError(GetLastError()));
  win::Handle token(raw);

  auto groups_buf = TokenInformation(token.get(), TokenGroups);
  if (groups_buf) {
    // The SID pointers in this structure point into groups_buf, which must therefore outlive the
    // loop; SidBytes copies each SID out.
    const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(groups_buf->data());
    std::vector<TokenGroup> list;
    for (DWORD i = 0; i < groups->GroupCount; ++i) {
      PSID sid = groups->Groups[i].Sid;
      if (sid == nullptr || !IsValidSid(sid)) {
        // An empty entry has attributes 0 and no SID bytes, so FindServiceSid passes over it.
        list.push_back({});
        continue;
      }
      list.push_back({SidBytes(sid), static_cast<uint32_t>(groups->Groups[i].Attributes)});
    }
    if (auto found = FindServiceSid(list)) return list[*found].sid;
  }

  auto user_buf = TokenInformation(token.get(), TokenUser);
  if (!user_buf) return Fail(SysError(ERROR_NO_SUCH_GROUP));
  const auto* user = reinterpret_cast<const TOKEN_USER*>(user_buf->data());
  if (user->User.Sid == nullptr || !IsValidSid(user->User.Sid)) return Fail(SysError(ERROR_NO_SUCH_GROUP));
  log::Line(kUserSidFallbackLog);
  return SidBytes(user->User.Sid);
}

}  // namespace

Result<std::string> ProcessIdentity::ExecutablePath() {
  auto path = fs::ProgramPath();
  if (!path) return Fail(path.error());
  return fs::ToUtf8(*path);
}

Result<std::vector<uint8_t>> ProcessIdentity::ServiceSecurityDescriptor() {
  auto sid = ChooseSid();
  if (!sid) return Fail(sid.error());

  EXPLICIT_ACCESS_W access{};
  access.grfAccessPermissions = kMatchFilterRight;
  access.grfAccessMode = GRANT_ACCESS;
  access.grfInheritance = NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_GROUP;
  // With TRUSTEE_IS_SID this field carries a pointer to the SID bytes instead of a name, so sid
  // must live until SetEntriesInAclW has returned.
  access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid->data());
  PACL acl = nullptr;
  if (DWORD rc = SetEntriesInAclW(1, &access, nullptr, &acl); rc != ERROR_SUCCESS) return Fail(SysError(rc));
  struct AclFree {
    PACL p;
    ~AclFree() { LocalFree(p); }
  } acl_owner{acl};

  SECURITY_DESCRIPTOR absolute;
  if (!InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION)) return Fail(SysError(GetLastError()));
  // The absolute descriptor stores only a pointer to acl, so the ACL may not be freed before
  // MakeSelfRelativeSD has copied it; acl_owner frees it on each way out.
  if (!SetSecurityDescriptorDacl(&absolute, TRUE, acl, FALSE)) return Fail(SysError(GetLastError()));
  DWORD size = 0;
  MakeSelfRelativeSD(&absolute, nullptr, &size);
  if (size == 0) return Fail(SysError(GetLastError()));
  std::vector<uint8_t> relative(size);
  if (!MakeSelfRelativeSD(&absolute, relative.data(), &size)) return Fail(SysError(GetLastError()));
  relative.resize(size);
  return relative;
}

}  // namespace orlix::wfp
