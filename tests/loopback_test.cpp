// The ports the tests hand to listening doors: below the kernel's ephemeral
// range, so that no connection's local end takes one before the door binds
// it, and never the same in two processes at once, as ctest runs them.
#include "tests/support/loopback.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <set>
#include <vector>

namespace {

constexpr int PORTS_EACH = 100;

bool readAll(int fd, void* buffer, std::size_t size) {
    auto* at = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t got = read(fd, at, size);
        if (got <= 0) return false;
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// This process takes ports, then a second process while this one holds
// them, then this one again while the second holds its own.
TEST(LoopbackPorts, BelowTheEphemeralRangeAndNeverTwiceAcrossProcesses) {
    std::vector<int> ours;
    for (int i = 0; i < PORTS_EACH; ++i) ours.push_back(testsupport::freeLoopbackPort());

    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(toParent[0]);
        close(toChild[1]);
        int theirs[PORTS_EACH];
        for (int& port : theirs) port = testsupport::freeLoopbackPort();
        const bool sent = write(toParent[1], theirs, sizeof theirs) == static_cast<ssize_t>(sizeof theirs);
        char done;
        (void)!read(toChild[0], &done, 1);   // held until the parent has taken its second turn
        _exit(sent ? 0 : 1);
    }
    close(toParent[1]);
    close(toChild[0]);
    int theirs[PORTS_EACH] = {};
    ASSERT_TRUE(readAll(toParent[0], theirs, sizeof theirs));
    for (int i = 0; i < PORTS_EACH; ++i) ours.push_back(testsupport::freeLoopbackPort());
    close(toChild[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(toParent[0]);

    const int ephemeral = testsupport::detail::ephemeralLow();
    std::set<int> seen;
    for (const int port : ours) {
        EXPECT_GT(port, 0);
        EXPECT_LT(port, ephemeral);
        EXPECT_TRUE(seen.insert(port).second) << port << " twice in one process";
    }
    for (const int port : theirs) {
        EXPECT_GT(port, 0);
        EXPECT_LT(port, ephemeral);
        EXPECT_TRUE(seen.insert(port).second) << port << " handed to both processes";
    }
}

// A port something already listens on is passed over.
TEST(LoopbackPorts, APortInUseIsPassedOver) {
    const int first = testsupport::freeLoopbackPort();
    ASSERT_GT(first, 0);
    // The next one in turn is the port after it: hold it as a listener.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = testsupport::loopbackAddress(first + 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
        close(fd);
        GTEST_SKIP() << "the port after " << first << " is taken already";
    }
    const int next = testsupport::freeLoopbackPort();
    close(fd);
    EXPECT_NE(next, first + 1);
    EXPECT_GT(next, 0);
}

}  // namespace
