// A settings file is read only when it is a regular file of a bounded size:
// a named pipe or a link to a device reads as a missing file, at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/profile_ini.h"
#include "platform/settings_file.h"

namespace kelmora::platform {
namespace {

namespace fs = std::filesystem;

TEST(SettingsFile, OnlyABoundedRegularFileIsRead) {
    char tmpl[] = "/tmp/kelmora-settings-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    std::ofstream(dir / "plain.ini") << "[A]\nkey=1\n";
    std::ofstream(dir / "big.ini") << std::string(2048, ';');
    ASSERT_EQ(::mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.ini");
    fs::create_symlink(dir / "plain.ini", dir / "link.ini");

    struct Case {
        const char* name;
        bool read;
    } cases[] = {{"plain.ini", true}, {"link.ini", true}, {"fifo.ini", false},
                 {"zero.ini", false}, {"big.ini", false}, {"missing.ini", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        EXPECT_EQ(ReadSettingsText(path, 1024).has_value(), c.read);
        // The profile reader takes what it cannot read as a missing file.
        EXPECT_EQ(GetProfileInt(path, "A", "key", 7), c.read && c.name[0] != 'b' ? 1 : 7);
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kelmora::platform
