// The folder of local names and the names in it: where they live, what is
// refused, when a name counts as held.
#include "platform/bus_name.h"
#include "platform/bus_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kelmora::platform;

namespace {

// Gives the test a private XDG_RUNTIME_DIR, put back afterwards.
class BusFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Copied into a string, since the setenv below may invalidate what getenv returned.
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
            saved_ = old;
        // mkdtemp fills in the X's in place, so it needs a writable array. The folder it makes has
        // mode 0700.
        char tmpl[] = "/tmp/kelmora-bus-name-test.XXXXXX";
        runtime_ = ::mkdtemp(tmpl);
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    void TearDown() override {
        if (saved_)
            ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        std::filesystem::remove_all(runtime_);
    }
    std::string folder() const { return runtime_ + "/kelmora"; }

    std::string runtime_;
    std::optional<std::string> saved_;
};

// The pid and a counter keep names apart between processes and between calls, as in
// "test-held-4711-1".
std::string UniqueName(const char* what) {
    static int counter = 0;
    return std::string("test-") + what + "-" + std::to_string(::getpid()) + "-" +
           std::to_string(++counter);
}

// Runs `fn` in a child as uid 65534 that keeps CAP_DAC_OVERRIDE (so it can
// reach another user's private folder, as only root could); the child's exit
// status is fn's result.
int AsOtherUserWithFolderAccess(const std::function<int()>& fn) {
    pid_t child = ::fork();
    if (child == 0) {
        // The order matters: leaving uid 0 clears the permitted capabilities unless
        // PR_SET_KEEPCAPS was set before, and after the uid change the group ids could no longer
        // be set.
        if (::prctl(PR_SET_KEEPCAPS, 1) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(100);
        __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        // PR_SET_KEEPCAPS saves only the permitted set; the effective one is cleared with the uid.
        // So this bit is raised again and the others are dropped. Version 3 takes two 32-bit
        // halves, and CAP_DAC_OVERRIDE lies in the first.
        data[0].effective = data[0].permitted = 1u << CAP_DAC_OVERRIDE;
        if (::syscall(SYS_capset, &head, data) != 0)
            ::_exit(101);
        ::_exit(fn());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // 100 and 101 stand for a failed setup and 128 for a child that did not exit normally, so fn
    // should return other values.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace

TEST(BusFolderChoice, RuntimeFolderThenRunUserThenTmp) {
    // ChooseBusFolder gets the variable, the uid and the state of /run/user as arguments, so no
    // case depends on the machine. An absolute runtimeDir wins even when runUserIsOwn is false;
    // null, empty and relative ones fall through.
    struct Case {
        const char* runtimeDir;
        bool runUserIsOwn;
        const char* want;
    } cases[] = {
        {"/run/user/1000", true, "/run/user/1000/kelmora"},
        {"/srv/rt", false, "/srv/rt/kelmora"},
        {nullptr, true, "/run/user/1000/kelmora"},
        {"", true, "/run/user/1000/kelmora"},
        {"relative/rt", true, "/run/user/1000/kelmora"},  // not a valid XDG_RUNTIME_DIR
        {nullptr, false, "/tmp/kelmora-1000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseBusFolder(c.runtimeDir, 1000, c.runUserIsOwn), c.want)
            << (c.runtimeDir ? c.runtimeDir : "(unset)") << " " << c.runUserIsOwn;
}

TEST(BusFolderChoice, WindowNamesHaveOneLengthForEveryTitle) {
    // SHA-256("Kelmora") begins ac7eff192cbd7c1d2d45fd455b3a0336.
    EXPECT_EQ(WindowSocketFileName("Kelmora"), "w-ac7eff192cbd7c1d2d45fd455b3a0336");
    // "w-" and 32 hex digits make 34 characters. A Unix socket path holds only 108 bytes on Linux,
    // which a title of 5000 would overrun.
    EXPECT_EQ(WindowSocketFileName(std::string(5000, 'x')).size(), 34u);
    EXPECT_NE(WindowSocketFileName("Palisand"), WindowSocketFileName("palisand"));
}

TEST_F(BusFolderTest, CreatedPrivateWhateverTheUmask) {
    // With umask 0 no bit is masked away, so a folder made with wider rights would show them
    // below. The old mask is back before the first check that can fail.
    const mode_t old = ::umask(0);
    const BusFolder f = PrepareBusFolder();
    ::umask(old);
    EXPECT_EQ(f.path, folder());
    EXPECT_EQ(f.problem, "");
    struct stat st {};
    ASSERT_EQ(::lstat(f.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(BusFolderTest, FolderThatIsNotPrivateIsRefusedByName) {
    struct Case {
        const char* what;
        // Puts the unsuitable thing at the given path; reason must then turn up in the problem
        // text.
        std::function<void(const std::string&)> make;
        const char* reason;
        bool needsRoot;
    } cases[] = {
        {"open to the group", [](const std::string& p) { ::mkdir(p.c_str(), 0750); }, "mode 0750",
         false},
        {"a link to a private folder",
         [this](const std::string& p) {
             ::mkdir((runtime_ + "/elsewhere").c_str(), 0700);
             (void)!::symlink((runtime_ + "/elsewhere").c_str(), p.c_str());
         },
         "symbolic link", false},
        {"a file", [](const std::string& p) { ::close(::creat(p.c_str(), 0600)); }, "not a folder",
         false},
        {"another user's",
         [](const std::string& p) {
             ::mkdir(p.c_str(), 0700);
             (void)!::chown(p.c_str(), 65534, 65534);
         },
         "belongs to user 65534", true},
    };
    for (const Case& c : cases) {
        // Only the chown case needs root, so the others still run without it.
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        // make needs the path to be free. remove_all deletes a symbolic link but not its target,
        // so the target folder is removed separately.
        std::filesystem::remove_all(folder());
        std::filesystem::remove_all(runtime_ + "/elsewhere");
        c.make(folder());
        const BusFolder f = PrepareBusFolder();
        EXPECT_NE(f.problem.find(folder()), std::string::npos) << c.what << ": " << f.problem;
        EXPECT_NE(f.problem.find(c.reason), std::string::npos) << c.what << ": " << f.problem;
        int err = 0;
        EXPECT_FALSE(BusName::Claim(UniqueName("refused"), &err)) << c.what;
        EXPECT_EQ(err, EACCES) << c.what;
    }
}

TEST_F(BusFolderTest, NameIsHeldUntilReleasedAndItsPathGoes) {
    const std::string name = UniqueName("held");
    EXPECT_FALSE(BusName::IsHeld(name));
    std::string path;
    {
        // The closing brace of this block is the release under test, so path is copied out to be
        // looked at afterwards.
        auto first = BusName::Claim(name);
        ASSERT_TRUE(first);
        path = first->path();
        EXPECT_EQ(path, folder() + "/" + name);
        int err = 0;
        EXPECT_FALSE(BusName::Claim(name, &err));
        EXPECT_EQ(err, EADDRINUSE);
        // Moving hands the name over without releasing it; from here moved is the holder.
        BusName moved = std::move(*first);
        EXPECT_TRUE(BusName::IsHeld(name));
    }
    EXPECT_FALSE(BusName::IsHeld(name));
    EXPECT_FALSE(std::filesystem::exists(path)) << "the holder removes its path";
}

TEST_F(BusFolderTest, StalePathIsTakenOver) {
    // A holder that died leaves its socket file behind, and nobody accepts on it.
    ASSERT_EQ(PrepareBusFolder().problem, "");
    const std::string name = UniqueName("stale");
    const std::string path = folder() + "/" + name;
    // Closing a listening Unix socket does not unlink its path, so after the close the file is
    // there with nobody behind it. Its mere existence must not count as held.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 8), 0);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(BusName::IsHeld(name));
    int err = 0;
    auto next = BusName::Claim(name, &err);
    EXPECT_TRUE(next) << std::strerror(err);
}

TEST_F(BusFolderTest, ListenerOfAnotherUserDoesNotHoldTheName) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a listener as another user";
    ASSERT_EQ(PrepareBusFolder().problem, "");
    const std::string name = UniqueName("foreign");
    const std::string path = folder() + "/" + name;
    // The other user's listener stays alive during the checks, so only its owner speaks against
    // it. ready tells the parent that it is listening, and done lets it end.
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    pid_t squatter = ::fork();
    if (squatter == 0) {
        ::_exit(AsOtherUserWithFolderAccess([&] {
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8))
                return 1;
            (void)!::write(ready[1], "r", 1);
            char c;
            (void)!::read(done[0], &c, 1);
            return 0;
        }));
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_FALSE(BusName::IsHeld(name));
    int err = 0;
    // The claim has to succeed while the other listener is still running, as done is written only
    // afterwards.
    auto mine = BusName::Claim(name, &err);
    EXPECT_TRUE(mine) << std::strerror(err);
    (void)!::write(done[1], "d", 1);
    ::waitpid(squatter, nullptr, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        ::close(fd);
}
