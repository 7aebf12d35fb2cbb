/*
 * Checks on real pipes that an Fd closes its descriptor once, however ownership moves.
 */
#include "common/posix/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace orlix::posix {
namespace {

// F_GETFD changes nothing and fails on a closed descriptor.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Each descriptor is closed exactly once, by its last owner.
TEST(Fd, ClosesOnceByItsLastOwner) {
  int raw[2];
  ASSERT_EQ(::pipe(raw), 0);
  {
    Fd a(raw[0]);
    Fd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), raw[0]);
    Fd c;
    c = std::move(b);
    EXPECT_TRUE(IsOpen(raw[0]));
    // reset closes the descriptor held before it takes the new one.
    c.reset(raw[1]);
    EXPECT_FALSE(IsOpen(raw[0]));
    EXPECT_TRUE(IsOpen(raw[1]));
  }
  EXPECT_FALSE(IsOpen(raw[1]));

  ASSERT_EQ(::pipe(raw), 0);
  Fd kept(raw[0]);
  int released = kept.release();
  EXPECT_FALSE(kept);
  EXPECT_TRUE(IsOpen(released));
  // Close empties the Fd through release, so its destructor does not close again.
  Fd closing(raw[1]);
  EXPECT_EQ(closing.Close(), 0);
  EXPECT_FALSE(closing);
  EXPECT_FALSE(IsOpen(raw[1]));
  ::close(released);
}

}  // namespace
}  // namespace orlix::posix
