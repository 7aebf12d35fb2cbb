/*
 * Checks that text, system code and kind survive wrapping, and that a chain without them yields
 * nullopt or an empty string.
 */
#include "common/error.h"

#include <gtest/gtest.h>

#include "common/format.h"

namespace orlix {
namespace {

Result<int> Parse(bool ok) {
  if (!ok) return Fail(Error("bad number", 22));
  return 7;
}

TEST(Error, PrefixAndSysCodeAcrossTheChain) {
  auto r = Parse(false);
  ASSERT_FALSE(r);
  Error e = r.error().Prefixed("config: ").Prefixed("core: ");
  EXPECT_EQ(e.Text(), "core: config: bad number");
  EXPECT_EQ(FindSysCode(e), 22);
  EXPECT_TRUE(HasSysCode(e, 22));
  // The wrapper carries no code of its own; only the search through the causes finds 22.
  EXPECT_EQ(e.SysCode(), std::nullopt);
  EXPECT_EQ(e.Cause()->Cause()->Text(), "bad number");
  EXPECT_EQ(*Parse(true), 7);
}

TEST(Error, KindIsFoundThroughWrapping) {
  // WithKind works on a temporary only, so it is chained straight onto the constructor.
  Error tls = Error("x509: certificate has expired").WithKind("tls.expired");
  Error e = Errorf("doh: %w", tls).Prefixed("api: ");
  EXPECT_EQ(FindKind(e), "tls.expired");
  EXPECT_EQ(FindKind(Error("plain")), "");
}

TEST(Error, ChainWithoutCodes) {
  Error e = Errorf("a: %w", Errorf("b: %w", Error("c")));
  EXPECT_EQ(e.Text(), "a: b: c");
  EXPECT_EQ(FindSysCode(e), std::nullopt);
}

}  // namespace
}  // namespace orlix
