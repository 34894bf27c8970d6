// A descriptor with one owner: closed when its owner goes, once, never by an owner it was moved
// away from, and not at all once released. "Closed" is checked by the number itself: a second
// close would hit the file that was opened under that number in between.
#include "linux/fd.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>

namespace {

bool IsOpen(int Fd) { return fcntl(Fd, F_GETFD) >= 0; }

int OpenNull() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

TEST(UniqueFd, ClosesWhenItsOwnerGoesAndOnlyOnce) {
    int Number;
    {
        UniqueFd Owner(OpenNull());
        Number = Owner.Get();
        ASSERT_GE(Number, 0);
        EXPECT_TRUE(Owner.IsOpen());
    }
    EXPECT_FALSE(IsOpen(Number));

    // Reset closes the one held; the number is given again to the next open, and the old owner,
    // going later, must leave that file alone.
    UniqueFd Owner(OpenNull());
    Number = Owner.Get();
    Owner.Reset();
    EXPECT_FALSE(Owner.IsOpen());
    EXPECT_EQ(Owner.Get(), -1);
    UniqueFd Next(OpenNull());
    ASSERT_EQ(Next.Get(), Number);  // the lowest free number, as open gives it
    {
        UniqueFd Gone = std::move(Owner);
    }
    Owner.Reset();
    EXPECT_TRUE(IsOpen(Number));

    // Reset to another descriptor closes the first.
    int Other = OpenNull();
    Next.Reset(Other);
    EXPECT_FALSE(IsOpen(Number));
    EXPECT_TRUE(IsOpen(Other));
    Next.Reset(Other);  // the same one again: kept, not closed
    EXPECT_TRUE(IsOpen(Other));
}

TEST(UniqueFd, MovedItHasOneOwner) {
    UniqueFd First(OpenNull());
    int Number = First.Get();
    UniqueFd Second(std::move(First));
    EXPECT_EQ(First.Get(), -1);
    EXPECT_EQ(Second.Get(), Number);
    { UniqueFd Emptied = std::move(First); }  // the moved-from owner holds nothing to close
    EXPECT_TRUE(IsOpen(Number));

    // Assigned over, an owner closes what it held and takes the other's.
    UniqueFd Third(OpenNull());
    int Replaced = Third.Get();
    Third = std::move(Second);
    EXPECT_FALSE(IsOpen(Replaced));
    EXPECT_EQ(Third.Get(), Number);
    EXPECT_EQ(Second.Get(), -1);
    Third = std::move(Third);  // onto itself: nothing closes
    EXPECT_TRUE(IsOpen(Number));
    Third.Reset();
    EXPECT_FALSE(IsOpen(Number));
}

TEST(UniqueFd, ReleasedItIsTheCallersAndCloseReportsErrors) {
    int Number;
    {
        UniqueFd Owner(OpenNull());
        Number = Owner.Release();
        EXPECT_EQ(Owner.Get(), -1);
        EXPECT_EQ(Owner.Release(), -1);
    }
    EXPECT_TRUE(IsOpen(Number));

    UniqueFd Taken(Number);
    EXPECT_TRUE(Taken.Close());
    EXPECT_FALSE(IsOpen(Number));
    EXPECT_TRUE(Taken.Close());  // nothing held: nothing to report

    // A number that is not open: the close fails, and says so.
    UniqueFd Stale(Number);
    errno = 0;
    EXPECT_FALSE(Stale.Close());
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(Stale.Get(), -1);

    // A close on the way out keeps errno for the caller that reports an earlier failure.
    {
        UniqueFd Owner(OpenNull());
        errno = ENOSPC;
    }
    EXPECT_EQ(errno, ENOSPC);
}
