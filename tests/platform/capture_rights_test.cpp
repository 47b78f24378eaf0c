// What a user outside the group kelmora is told: a command with their own
// login name, ready to paste, since a window expands no $USER.
#include "platform/capture_rights.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace kp = kelmora::platform;

TEST(NotInGroupText, NamesTheUserInTheCommand) {
    EXPECT_NE(kp::NotInGroupText("tech1").find("\"sudo usermod -aG kelmora tech1\""),
              std::string::npos);
    // No name known: the shell's variable stays, still a working command.
    EXPECT_NE(kp::NotInGroupText("").find("usermod -aG kelmora $USER"), std::string::npos);
    const passwd* me = getpwuid(getuid());
    if (me != nullptr) {
        EXPECT_EQ(kp::NotInGroupText(), kp::NotInGroupText(me->pw_name));
    }
}
