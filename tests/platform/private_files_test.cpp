// What the programs create is owner-only whatever the umask, never written
// through a link, and appears under its name only when whole; folders another
// user owns or can write are refused for settings.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/private_files.h"
#include "platform/profile_ini.h"
#include "platform/program_paths.h"
#include "platform/settings_file.h"

namespace kelmora::platform {
namespace {

namespace fs = std::filesystem;

// A second user for the tests that need one (nobody on Debian).
constexpr uid_t kOtherUid = 65534;

class PrivateFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kelmora-private-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        oldUmask_ = ::umask(0);  // the worst a user's session can set
    }
    void TearDown() override {
        ::umask(oldUmask_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    static unsigned Mode(const fs::path& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    size_t Entries() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {}));
    }

    fs::path dir_;
    mode_t oldUmask_ = 022;
};

TEST_F(PrivateFiles, CreatedOwnerOnlyUnderUmask000) {
    std::string error;
    ASSERT_TRUE(MakePrivateFolders((dir_ / "a/b/c").string(), &error)) << error;
    for (const char* sub : {"a", "a/b", "a/b/c"})
        EXPECT_EQ(Mode(dir_ / sub), 0700u) << sub;
    ASSERT_TRUE(EnsureFolderWithLog((dir_ / "home").string()));
    EXPECT_EQ(Mode(dir_ / "home"), 0700u);
    EXPECT_EQ(Mode(dir_ / "home/log"), 0700u);

    // Settings, the shortcut and any other profile file the programs write.
    ASSERT_TRUE(WriteProfileString((dir_ / "kelmora.ini").string(), "A", "b", "1"));
    EXPECT_EQ(Mode(dir_ / "kelmora.ini"), 0600u);
    const int fd = OpenPrivateFile((dir_ / "log.txt").string(), O_APPEND);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(Mode(dir_ / "log.txt"), 0600u);
    EXPECT_TRUE(WritePrivateFile((dir_ / "whole.txt").string(), "x"));
    EXPECT_EQ(Mode(dir_ / "whole.txt"), 0600u);
}

TEST_F(PrivateFiles, NeverWritesThroughALinkOrIntoAPipe) {
    std::ofstream(dir_ / "victim") << "mine";
    fs::create_symlink(dir_ / "victim", dir_ / "planted.log");
    ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    EXPECT_LT(OpenPrivateFile((dir_ / "planted.log").string(), O_APPEND), 0);
    EXPECT_LT(OpenPrivateFile((dir_ / "pipe").string(), O_APPEND), 0);  // at once
    // A whole write replaces the link itself, not what it points at.
    ASSERT_TRUE(WriteProfileString((dir_ / "planted.log").string(), "A", "b", "1"));
    EXPECT_EQ(Read(dir_ / "victim"), "mine");
    EXPECT_FALSE(fs::is_symlink(dir_ / "planted.log"));
}

TEST_F(PrivateFiles, StagedFileAppearsOnlyWhenCommitted) {
    using P = StagedFile::Placement;
    using S = StagedFile::Staging;
    struct Case {
        const char* what;
        S staging;
        P placement;
        bool taken;      // a file is at the name before the commit
        bool commit;     // else discarded
        int result;      // Commit()'s
        const char* at;  // the name's content afterwards ("" none)
    } cases[] = {
        {"unnamed, new", S::Unnamed, P::Exclusive, false, true, 0, "new"},
        {"hidden, new", S::HiddenName, P::Exclusive, false, true, 0, "new"},
        {"unnamed, name taken meanwhile", S::Unnamed, P::Exclusive, true, true, EEXIST, "old"},
        {"hidden, name taken meanwhile", S::HiddenName, P::Exclusive, true, true, EEXIST, "old"},
        {"unnamed, replace", S::Unnamed, P::Replace, true, true, 0, "new"},
        {"hidden, replace", S::HiddenName, P::Replace, true, true, 0, "new"},
        {"unnamed, dropped", S::Unnamed, P::Replace, true, false, 0, "old"},
        {"hidden, dropped", S::HiddenName, P::Exclusive, false, false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_ / "f");
        StagedFile f = StagedFile::Begin(UniqueFd(::open(dir_.c_str(), O_PATH | O_DIRECTORY)), "f",
                                         c.placement, c.staging);
        ASSERT_TRUE(f.valid());
        ASSERT_EQ(::write(f.fd(), "new", 3), 3);
        EXPECT_FALSE(fs::exists(dir_ / "f"));  // not under its name while written
        if (c.staging == S::HiddenName) {
            ASSERT_EQ(Entries(), 1u);
            EXPECT_TRUE(IsStagedName(fs::directory_iterator(dir_)->path().string()));
        }
        if (c.taken)
            std::ofstream(dir_ / "f") << "old";
        if (c.commit)
            EXPECT_EQ(f.Commit(), c.result);
        else
            f.Discard();
        EXPECT_EQ(fs::exists(dir_ / "f") ? Read(dir_ / "f") : "", c.at);
        EXPECT_EQ(Entries(), *c.at ? 1u : 0u);  // nothing staged is left behind
        if (std::string(c.at) == "new") {
            EXPECT_EQ(Mode(dir_ / "f"), 0600u);
        }
    }
}

TEST(FolderTrust, OwnerAndMode) {
    struct Case {
        unsigned owner, mode;
        bool trusted;
    } cases[] = {
        {1000, 040700, true},  {1000, 040755, true}, {0, 040755, true},     {1000, 040775, false},
        {1000, 040757, false}, {0, 041777, false},   {1001, 040700, false}, {1001, 040755, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.owner) + " " + std::to_string(c.mode));
        EXPECT_EQ(FolderOwnerProblem(c.owner, c.mode, 1000).empty(), c.trusted);
    }
    EXPECT_EQ(FolderOwnerProblem(0, 040777, 1000), "other users can write to it (mode 0777)");
    EXPECT_EQ(FolderOwnerProblem(1001, 040755, 1000), "it belongs to another user (uid 1001)");
}

// Settings in a folder another user could change are not read, nor saved.
TEST_F(PrivateFiles, SettingsOnlyFromTheUsersOwnFolder) {
    const fs::path ini = dir_ / "s" / "kelmora.ini";
    fs::create_directories(ini.parent_path());
    ::chmod(ini.parent_path().c_str(), 0755);
    std::ofstream(ini) << "[A]\nkey=1\n";
    EXPECT_EQ(GetProfileInt(ini.string(), "A", "key", 7), 1);
    EXPECT_EQ(SettingsFolderProblem(ini.parent_path().string()), "");

    for (mode_t mode : {0777, 0775, 01777}) {
        SCOPED_TRACE(mode);
        ::chmod(ini.parent_path().c_str(), mode);
        EXPECT_FALSE(ReadSettingsText(ini.string()).has_value());
        EXPECT_FALSE(WriteProfileString(ini.string(), "A", "key", "2"));
        EXPECT_NE(
            SettingsFolderProblem(ini.parent_path().string()).find(ini.parent_path().string()),
            std::string::npos);
    }
    ::chmod(ini.parent_path().c_str(), 0755);
    if (::geteuid() != 0)
        GTEST_SKIP() << "the other user's cases need root";
    // Owned by another user, who could replace the file at will.
    ASSERT_EQ(::chown(ini.parent_path().c_str(), kOtherUid, kOtherUid), 0);
    EXPECT_FALSE(ReadSettingsText(ini.string()).has_value());
    // Root's own folder, as seen by another user: trusted, and read.
    ASSERT_EQ(::chown(ini.parent_path().c_str(), 0, 0), 0);
    ::chmod(ini.c_str(), 0644);
    ::chmod(dir_.c_str(), 0755);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(kOtherUid, kOtherUid, kOtherUid) != 0 ||
            ::setresuid(kOtherUid, kOtherUid, kOtherUid) != 0)
            ::_exit(3);
        ::_exit(ReadSettingsText(ini.string()).has_value() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace kelmora::platform
