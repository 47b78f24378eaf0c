// Where the Local Network dialog finds its installed helper: the path the
// install rule and the polkit policy use, taken relative to the program.
#include "dialogs/local_network.h"

#include <gtest/gtest.h>

using kelmora::dialogs::InstalledNetconfigPath;

TEST(LocalNetwork, InstalledHelperLiesUnderTheProgramsPrefix) {
    const char* rel = "../libexec/kelmora/veyra-netconfig";
    EXPECT_EQ(InstalledNetconfigPath("/usr/bin/veyra", rel),
              "/usr/libexec/kelmora/veyra-netconfig");
    EXPECT_EQ(InstalledNetconfigPath("/usr/local/bin/veyra", rel),
              "/usr/local/libexec/kelmora/veyra-netconfig");
    // An absolute libexecdir is taken as it is.
    EXPECT_EQ(InstalledNetconfigPath("/opt/k/bin/veyra", "/usr/lib/kelmora/veyra-netconfig"),
              "/usr/lib/kelmora/veyra-netconfig");
}
