/*
 * Checks that one holder at a time is first for a name, and that later ones can reach it through a
 * Unix socket to have its callback run. Several objects in one process stand for several program
 * starts, so the lock has to conflict within a process too. The fixture sends the socket to a
 * temporary folder through XDG_RUNTIME_DIR, which must be set before an instance is made.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/event.h"
#include "platform/single_instance.h"
#include "temp_dir.h"

namespace {

// Binds a socket at the path without listening on it. The caller owns the descriptor; closing it
// leaves the file in place, which is what the stale case needs.
int bindAt(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
}

class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override { setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1); }
    TempDir dir;
    // The process id keeps test runs going on at the same time apart.
    const std::string name = "HolvaneYsfpRz-" + std::to_string(getpid());
};

TEST_F(SingleInstance, SecondStartAsksTheFirstToRaise)
{
    plat::ManualResetEvent raised;
    std::atomic<int> calls {0};
    {
        plat::SingleInstance first(name);
        ASSERT_TRUE(first.isFirst());
        EXPECT_EQ(first.socketPath(), dir / (name + ".sock"));
        // The callback may run on another thread, hence the atomic counter and the event to wait
        // on.
        first.listen([&] {
            ++calls;
            raised.set();
        });

        plat::SingleInstance second(name);
        EXPECT_FALSE(second.isFirst());
        EXPECT_TRUE(second.askFirstToRaise());
        EXPECT_TRUE(raised.waitFor(10000));
        // Without the reset the next wait would succeed on the first call's signal.
        raised.reset();
        EXPECT_TRUE(second.askFirstToRaise());
        EXPECT_TRUE(raised.waitFor(10000));
    }
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(std::filesystem::exists(dir / (name + ".sock")));

    // The lock is released with the first instance.
    plat::SingleInstance again(name);
    EXPECT_TRUE(again.isFirst());
    EXPECT_FALSE(again.askFirstToRaise());  // nobody listens
}

TEST_F(SingleInstance, StaleSocketIsReplaced)
{
    // A socket file left by a crashed instance: bound, then closed.
    const std::string path = dir / (name + ".sock");
    close(bindAt(path));
    ASSERT_TRUE(std::filesystem::exists(path));

    plat::ManualResetEvent raised;
    plat::SingleInstance first(name);
    ASSERT_TRUE(first.isFirst());
    first.listen([&] { raised.set(); });
    plat::SingleInstance second(name);
    EXPECT_TRUE(second.askFirstToRaise());
    EXPECT_TRUE(raised.waitFor(10000));
}

TEST_F(SingleInstance, LiveSocketIsNotTakenOver)
{
    const std::string path = dir / (name + ".sock");
    int fd = bindAt(path);
    // Listening is what sets this socket apart from a stale one: a connection to it succeeds, so
    // its file must be left alone.
    ASSERT_EQ(listen(fd, 1), 0);
    struct stat st1 {}, st2 {};
    stat(path.c_str(), &st1);
    {
        plat::SingleInstance first(name);
        ASSERT_TRUE(first.isFirst());
        first.listen([] {});
    }
    ASSERT_EQ(stat(path.c_str(), &st2), 0);
    // The same inode shows that the file was not deleted and bound again, neither by listen() nor
    // when the instance ended.
    EXPECT_EQ(st1.st_ino, st2.st_ino);
    close(fd);
}

} // namespace
