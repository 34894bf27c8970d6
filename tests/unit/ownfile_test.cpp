// A record is opened only where its name holds a file of the user's own: a regular file of the
// effective user with one link, reached without a symbolic link. Everything else is refused and
// said for what it is, and never opened.
#include "linux/ownfile.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "needs.h"
#include "support/scratch.h"

namespace {

class OwnFileTest : public testing::Test {
protected:
    support::TempDir Scratch{"ownfile"};
    UniqueFd Dir{open(Scratch.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};

    void Make(const std::string& Name, const std::string& Content = "record") {
        UniqueFd File(openat(Dir.Get(), Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        ASSERT_TRUE(File.IsOpen()) << Name;
        ASSERT_EQ(write(File.Get(), Content.data(), Content.size()), static_cast<ssize_t>(Content.size()));
    }
};

}  // namespace

TEST_F(OwnFileTest, OpensAFileOfTheUsersOwnAndMakesOneWhereAsked) {
    Make("sector-1.kept", "kept");
    OwnFile Found = OpenOwnFile(Dir.Get(), "sector-1.kept", O_RDONLY);
    ASSERT_TRUE(Found.File.IsOpen()) << strerror(Found.Error);
    EXPECT_FALSE(Found.Other);
    EXPECT_EQ(Found.Status.st_size, 4);
    char Bytes[8] = {};
    EXPECT_EQ(read(Found.File.Get(), Bytes, sizeof Bytes), 4);
    EXPECT_STREQ(Bytes, "kept");
    int Flags = fcntl(Found.File.Get(), F_GETFD);
    EXPECT_TRUE(Flags >= 0 && (Flags & FD_CLOEXEC) != 0);

    OwnFile Missing = OpenOwnFile(Dir.Get(), "sector-2.kept", O_RDONLY);
    EXPECT_FALSE(Missing.File.IsOpen());
    EXPECT_FALSE(Missing.Other);
    EXPECT_EQ(Missing.Error, ENOENT);
    EXPECT_EQ(faccessat(Dir.Get(), "sector-2.kept", F_OK, AT_SYMLINK_NOFOLLOW), -1);

    OwnFile Made = OpenOwnFile(Dir.Get(), "sector-2.kept", O_WRONLY | O_CREAT);
    ASSERT_TRUE(Made.File.IsOpen()) << strerror(Made.Error);
    EXPECT_EQ(Made.Status.st_mode & 07777, 0600u);
    // An existing file of the user's own is opened with O_CREAT too, as it is.
    OwnFile Again = OpenOwnFile(Dir.Get(), "sector-1.kept", O_RDWR | O_CREAT);
    ASSERT_TRUE(Again.File.IsOpen());
    EXPECT_EQ(Again.Status.st_size, 4);
}

TEST_F(OwnFileTest, RefusesWhatIsNoFileOfTheUsersOwn) {
    if (geteuid() != 0) SKIP_WITHOUT("a file of another user needs root to make");
    Make("target");
    Make("linked");
    ASSERT_EQ(linkat(Dir.Get(), "linked", Dir.Get(), "linked-too", 0), 0);
    ASSERT_EQ(symlinkat("target", Dir.Get(), "symlink"), 0);
    ASSERT_EQ(mkfifoat(Dir.Get(), "fifo", 0600), 0);
    ASSERT_EQ(mkdirat(Dir.Get(), "directory", 0700), 0);
    Make("theirs");
    ASSERT_EQ(fchownat(Dir.Get(), "theirs", 65534, 65534, 0), 0);
    ASSERT_EQ(fchmodat(Dir.Get(), "theirs", 0666, 0), 0);
    ASSERT_EQ(support::MakeSocket(Scratch.File("socket")), "");
    ASSERT_EQ(mknodat(Dir.Get(), "device", S_IFCHR | 0600, makedev(1, 3)), 0);  // like /dev/null

    // A reader stands at the FIFO, so an open for writing would not fail by itself: only the look
    // before the open keeps the record's write away from it.
    UniqueFd Reader(openat(Dir.Get(), "fifo", O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(Reader.IsOpen());

    struct Case {
        const char* Name;
        mode_t Kind;
        nlink_t Links;  // 0: any
    };
    const Case Cases[] = {
        {"symlink", S_IFLNK, 0},   {"fifo", S_IFIFO, 0},     {"theirs", S_IFREG, 1},     {"linked", S_IFREG, 2},
        {"linked-too", S_IFREG, 2}, {"directory", S_IFDIR, 0}, {"socket", S_IFSOCK, 0}, {"device", S_IFCHR, 0},
    };
    for (const Case& C : Cases) {
        for (int Flags : {O_RDONLY, O_RDWR, O_WRONLY | O_CREAT}) {
            OwnFile Found = OpenOwnFile(Dir.Get(), C.Name, Flags);
            EXPECT_FALSE(Found.File.IsOpen()) << C.Name << " flags " << Flags;
            EXPECT_TRUE(Found.Other) << C.Name << " flags " << Flags;
            EXPECT_EQ(Found.Status.st_mode & S_IFMT, C.Kind) << C.Name;
            if (C.Links != 0) {
                EXPECT_EQ(Found.Status.st_nlink, C.Links) << C.Name;
            }
        }
    }
    EXPECT_EQ(OpenOwnFile(Dir.Get(), "theirs", O_RDONLY).Status.st_uid, 65534u);
    // No writer came to the FIFO: one that had opened it and gone would leave a hangup for its
    // reader.
    struct pollfd Fifo = {Reader.Get(), POLLIN, 0};
    EXPECT_EQ(poll(&Fifo, 1, 0), 0) << "the FIFO was opened, revents " << Fifo.revents;
    // The link's target is as it was, not emptied or grown through it.
    struct stat Target;
    ASSERT_EQ(fstatat(Dir.Get(), "target", &Target, 0), 0);
    EXPECT_EQ(Target.st_size, 6);
    // The target itself, reached by its own name, is a file of the user's own.
    EXPECT_TRUE(OpenOwnFile(Dir.Get(), "target", O_RDONLY).File.IsOpen());
}
