#include "platform/abstract_name.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

using kelmora::platform::AbstractName;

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
        AbstractName moved = std::move(*first);
        EXPECT_TRUE(AbstractName::IsHeld(name));
    }
    EXPECT_FALSE(AbstractName::IsHeld(name));
}
