/*
 * Checks how service SIDs are recognised, using SIDs built byte by byte so that no process token
 * is needed. One test runs a table of well-formed and broken SIDs through the predicate; the other
 * gives the search a group list and checks the index it returns. Both share one sample SID with
 * six sub-authorities, the smallest count accepted.
 */
#include "service/wfp/identity.h"

#include <gtest/gtest.h>

namespace orlix::wfp {
namespace {

// A binary SID: revision 1, authority, sub-authorities.
std::vector<uint8_t> Sid(uint64_t authority, std::vector<uint32_t> subs) {
  // Eight header bytes plus four per sub-authority: six sub-authorities give 8 + 24 = 32 bytes.
  std::vector<uint8_t> b = {1, static_cast<uint8_t>(subs.size())};
  for (int i = 5; i >= 0; --i) b.push_back(static_cast<uint8_t>(authority >> (8 * i)));
  for (uint32_t s : subs)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(s >> (8 * i)));
  return b;
}

const auto kService = Sid(5, {80, 1, 2, 3, 4, 5});  // S-1-5-80-...: a service SID

TEST(ServiceSid, RecognisesOnlyWellFormedServiceSids) {
  std::vector<uint8_t> truncated(kService.begin(), kService.end() - 1);
  std::vector<uint8_t> bad_revision = Sid(5, {80, 1, 2, 3, 4, 5});
  bad_revision.front() = 2;
  struct Case {
    const char* what;
    std::vector<uint8_t> sid;
    bool service;
  };
  const Case cases[] = {
      {"service SID", kService, true},
      {"more sub-authorities", Sid(5, {80, 1, 2, 3, 4, 5, 6}), true},
      {"five sub-authorities", Sid(5, {80, 1, 2, 3, 4}), false},
      {"not the service base", Sid(5, {21, 1, 2, 3, 4, 5}), false},
      {"other authority", Sid(16, {80, 1, 2, 3, 4, 5}), false},
      {"truncated", truncated, false},
      {"bad revision", bad_revision, false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsServiceSid(c.sid), c.service) << c.what;
}

TEST(ServiceSid, FirstGroupWithExactOwnerAttributesWins) {
  const uint32_t kOwner = kServiceSidAttributes;
  std::vector<TokenGroup> groups = {
      {Sid(5, {32, 544}), kOwner},                  // administrators: no service SID
      {kService, kOwner | 0x20},                    // extra attribute bits: not exact
      {Sid(5, {80, 9, 9, 9, 9, 9}), kOwner},        // the one
      {kService, kOwner},
  };
  EXPECT_EQ(FindServiceSid(groups), 2u);
  // Drops both qualifying entries; what stays is the administrators SID and the group whose extra
  // bit 0x20 spoils the exact match.
  groups.erase(groups.begin() + 2, groups.end());
  EXPECT_EQ(FindServiceSid(groups), std::nullopt);
}

}  // namespace
}  // namespace orlix::wfp
