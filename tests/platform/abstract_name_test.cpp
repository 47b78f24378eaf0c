/*
 * Tests claims on abstract socket names and the lookup of who listens on one. Claims are tried
 * within one process, across a move, and from a forked child that has given up root. The listener
 * test binds a plain socket instead and follows it from unbound to bound to listening, as only the
 * last state has an owner to report.
 */
#include "platform/abstract_name.h"
#include "platform/unix_listener_owner.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

using kelmora::platform::AbstractName;
using kelmora::platform::UserAbstractName;

TEST(AbstractName, HeldUntilReleased) {
    std::string name = "kelmora-test/" + std::to_string(getpid());
    EXPECT_FALSE(AbstractName::IsHeld(name));
    {
        auto first = AbstractName::Claim(name);
        ASSERT_TRUE(first);
        int err = 0;
        EXPECT_FALSE(AbstractName::Claim(name, &err));
        EXPECT_EQ(err, EADDRINUSE);
        EXPECT_TRUE(AbstractName::IsHeld(name));
        // Only the new object may release the name now; the emptied one, destroyed at the same
        // brace, must not disturb it.
        AbstractName moved = std::move(*first);
        EXPECT_TRUE(AbstractName::IsHeld(name));
    }
    EXPECT_FALSE(AbstractName::IsHeld(name));
}

TEST(AbstractName, EachUserHasNamesOfTheirOwn) {
    EXPECT_EQ(UserAbstractName("instance/veyra", 1000), "kelmora/1000/instance/veyra");
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to claim as another user";
    const std::string name = "kelmora-test/users/" + std::to_string(getpid());
    auto mine = AbstractName::Claim(name);
    ASSERT_TRUE(mine);
    // Another user claims the same name in their own space while this one holds it.
    pid_t other = ::fork();
    if (other == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        ::_exit(AbstractName::Claim(name) ? 0 : 1);
    }
    // Exit status 0 means claimed, 1 refused, and 10 that the ids could not be changed.
    int status = 0;
    ::waitpid(other, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(AbstractName, ListenerOwnerComesFromTheKernel) {
    using kelmora::platform::AbstractAddress;
    using kelmora::platform::AbstractListenerOwner;
    const std::string name = UserAbstractName("kelmora-test/owner/" + std::to_string(getpid()));
    EXPECT_FALSE(AbstractListenerOwner(name));
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr;
    // The length is part of an abstract address: bytes beyond the name would count as a different
    // name.
    const socklen_t len = AbstractAddress(name, &addr).value();
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_FALSE(AbstractListenerOwner(name)) << "bound but not listening";
    ASSERT_EQ(::listen(fd, 1), 0);
    EXPECT_EQ(AbstractListenerOwner(name), ::geteuid());
    EXPECT_FALSE(AbstractListenerOwner(name + "x"));
    ::close(fd);
}
