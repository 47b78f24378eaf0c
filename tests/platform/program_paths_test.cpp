#include "platform/program_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace kelmora::platform;

TEST(ProgramPaths, StemCutsOnlyTheFileExtension) {
    EXPECT_EQ(StemOfPath("/opt/kelmora/veyra"), "veyra");
    EXPECT_EQ(StemOfPath("/opt/kel.mora/veyra"), "veyra");
    EXPECT_EQ(StemOfPath("/opt/kelmora/veyra.bin"), "veyra");
    EXPECT_EQ(StemOfPath("/opt/kelmora/.hidden"), ".hidden");
}

TEST(ProgramPaths, HomeVariableOverridesTheProgramFolder) {
    setenv("KELMORA_HOME", "/var/lib/kelmora/", 1);
    EXPECT_EQ(ProgramFolder(), "/var/lib/kelmora");
    unsetenv("KELMORA_HOME");
    EXPECT_NE(ProgramFolder().find("tests/platform"), std::string::npos);
}
