/*
 * Checks how the program chooses the folder for its files and how it prepares that folder. The
 * choice is a function of plain facts passed in, so a table can cover it without touching the
 * system, and a separate test goes through the real environment. The last test creates folders on
 * disk and reads their permissions back.
 */
#include "platform/program_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace kelmora::platform;

// A dot starts an extension only in the last path component and not as its first character: the
// dot in kel.mora is no cut, and .hidden stays whole.
TEST(ProgramPaths, StemCutsOnlyTheFileExtension) {
    EXPECT_EQ(StemOfPath("/opt/kelmora/veyra"), "veyra");
    EXPECT_EQ(StemOfPath("/opt/kel.mora/veyra"), "veyra");
    EXPECT_EQ(StemOfPath("/opt/kelmora/veyra.bin"), "veyra");
    EXPECT_EQ(StemOfPath("/opt/kelmora/.hidden"), ".hidden");
}

TEST(ProgramPaths, FolderRule) {
    struct Case {
        const char* what;
        FolderFacts facts;
        const char* folder;
        FolderSource source;
    };
    // The order of choice is the variable, a writable program folder that isn't a system command
    // folder, an absolute XDG_CONFIG_HOME, .config under the home, and the program folder again
    // when nothing else is left. Trailing slashes are dropped, so /cfg/ gives /cfg/kelmora.
    const Case cases[] = {
        {"variable wins",
         {"/var/lib/kelmora/", "/opt/k", true, "/x", "/home/u"},
         "/var/lib/kelmora",
         FolderSource::Variable},
        {"writable program folder",
         {"", "/opt/k", true, "/x", "/home/u"},
         "/opt/k",
         FolderSource::ProgramFolder},
        {"installed copy",
         {"", "/usr/bin", false, "", "/home/u"},
         "/home/u/.config/kelmora",
         FolderSource::UserConfig},
        {"XDG_CONFIG_HOME",
         {"", "/usr/bin", false, "/cfg/", "/home/u"},
         "/cfg/kelmora",
         FolderSource::UserConfig},
        {"relative XDG_CONFIG_HOME is ignored",
         {"", "/opt/k", false, "cfg", "/home/u/"},
         "/home/u/.config/kelmora",
         FolderSource::UserConfig},
        // root can write /usr/bin, yet files never go beside the system's commands
        {"root and /usr/bin",
         {"", "/usr/bin", true, "", "/root"},
         "/root/.config/kelmora",
         FolderSource::UserConfig},
        {"root and /usr/local/bin",
         {"", "/usr/local/bin", true, "", "/root"},
         "/root/.config/kelmora",
         FolderSource::UserConfig},
        {"no home at all",
         {"", "/usr/bin", false, "", ""},
         "/usr/bin",
         FolderSource::ProgramFolder},
    };
    for (const Case& c : cases) {
        ProgramFolderChoice got = ChooseProgramFolder(c.facts);
        EXPECT_EQ(got.folder, c.folder) << c.what;
        EXPECT_EQ(got.source, c.source) << c.what;
    }
}

TEST(ProgramPaths, HomeVariableOverridesTheProgramFolder) {
    setenv("KELMORA_HOME", "/var/lib/kelmora/", 1);
    EXPECT_EQ(ProgramFolder(), "/var/lib/kelmora");
    unsetenv("KELMORA_HOME");
    // The environment has to be read anew on each call, or the first answer would come back here.
    // The test program itself must also lie below a tests/platform folder.
    EXPECT_NE(ProgramFolder().find("tests/platform"), std::string::npos);
}

TEST(ProgramPaths, UserFolderIsCreatedPrivateWithItsLogFolder) {
    namespace fs = std::filesystem;
    fs::path base = fs::temp_directory_path() / ("kelmora_paths_" + std::to_string(::getpid()));
    fs::remove_all(base);
    const std::string folder = (base / ".config/kelmora").string();
    ASSERT_TRUE(EnsureFolderWithLog(folder));
    for (const std::string& dir : {folder, folder + "/log"}) {
        struct stat st {};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
        // The mask keeps the permission bits and drops the file type that st_mode also carries.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
    EXPECT_TRUE(EnsureFolderWithLog(folder));  // second use: nothing to do
    // A plain file where the folder should be is a failure, not a crash.
    fs::remove_all(folder);
    { std::ofstream(folder) << "x"; }
    EXPECT_FALSE(EnsureFolderWithLog(folder));
    fs::remove_all(base);
}
