/*
 * Builds and tears down pairs of Linux network namespaces by running the ip tool and calling
 * setns. Create sweeps leftovers, makes both namespaces, joins them with a veth pair and then
 * points XDG_RUNTIME_DIR at a fresh folder; the destructor ends children, then deletes namespaces,
 * then restores the variable. Names and child pids are held twice: in the object for normal
 * teardown, and in process-wide slots that a signal handler can walk. As the environment is shared
 * by the process, pairs that overlap must be destroyed in reverse order of creation to get the old
 * value back.
 */
#include "netns.h"

#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

extern char** environ;

namespace kelmora::netns {

namespace {

constexpr const char* kPrefix = "kelmora-";
constexpr const char* kNetnsDir = "/run/netns";

// Names the signal handler removes: fixed slots so that the handler touches
// no allocator. A slot is live while its first byte is not zero.
constexpr int kSlots = 32;
char g_slotNames[kSlots][64];
pid_t g_slotChildren[kSlots * 4];
std::mutex g_slotLock;

// Reads the slots without taking g_slotLock: the interrupted thread may be holding it, and waiting
// for it here would hang the process.
void OnSignal(int sig) {
    for (pid_t& pid : g_slotChildren) {
        if (pid > 0) {
            kill(pid, SIGKILL);
        }
    }
    for (auto& name : g_slotNames) {
        if (name[0] != 0) {
            // The 11 characters of the folder and at most 63 of a name fit in 96 bytes with the
            // final zero.
            char path[96] = "/run/netns/";
            size_t at = std::strlen(path);
            for (size_t i = 0; name[i] != 0 && at + 1 < sizeof path; ++i) {
                path[at++] = name[i];
            }
            path[at] = 0;
            // ip netns keeps each name as a file with the namespace mounted on it. A mount point
            // cannot be unlinked, so the unmount goes first.
            umount2(path, MNT_DETACH);
            unlink(path);
        }
    }
    // The signal is blocked while its handler runs, so the raised one takes effect on return and
    // the parent sees a death by that signal.
    signal(sig, SIG_DFL);
    raise(sig);
}

void InstallHandlersOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
    });
}

void Register(const std::string& name) {
    std::lock_guard lock(g_slotLock);
    // With all 32 slots taken the name is left out: Remove still deletes the namespace, but
    // OnSignal does not know of it.
    for (auto& slot : g_slotNames) {
        if (slot[0] == 0) {
            std::snprintf(slot, sizeof slot, "%s", name.c_str());
            return;
        }
    }
}

void Unregister(const std::string& name) {
    std::lock_guard lock(g_slotLock);
    for (auto& slot : g_slotNames) {
        if (name == slot) {
            slot[0] = 0;
        }
    }
}

void RegisterChild(pid_t pid, bool add) {
    std::lock_guard lock(g_slotLock);
    for (pid_t& slot : g_slotChildren) {
        if (add ? slot == 0 : slot == pid) {
            slot = add ? pid : 0;
            return;
        }
    }
}

// Stays false when ns cannot be entered, because the lambda then does not run. RunIn joins its
// thread before returning, which keeps the captures by reference valid.
bool ReadMac(const std::string& ns, const std::string& ifname, std::array<uint8_t, 6>* mac) {
    bool ok = false;
    // /sys shows the namespace that mounted it, so ask the kernel from inside.
    NetnsPair::RunIn(ns, [&] {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return;
        }
        ifreq request{};
        std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", ifname.c_str());
        if (ioctl(fd, SIOCGIFHWADDR, &request) == 0) {
            std::memcpy(mac->data(), request.ifr_hwaddr.sa_data, 6);
            ok = true;
        }
        close(fd);
    });
    return ok;
}

std::atomic<int> g_counter{0};

}  // namespace

void RequireRootOrSkip() {
    if (geteuid() != 0) {
        std::fprintf(stderr, "skipped: network namespace tests need root\n");
        std::fflush(stderr);
        std::_Exit(kSkipCode);
    }
}

int RunProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only stdout is hidden; stderr is inherited, so error messages of ip still reach the test
    // output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool NetnsPair::Ip(const std::string& ns, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ip", "-n", ns};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv) == 0;
}

bool NetnsPair::RunIn(const std::string& ns, const std::function<void()>& fn) {
    const std::string path = std::string(kNetnsDir) + "/" + ns;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool entered = false;
    // setns moves a single thread, so a short-lived one enters ns and the caller keeps its own
    // namespace with nothing to restore.
    std::thread worker([&] {
        // unshare(CLONE_FS) is not needed: setns on a network namespace only
        // changes this thread's view of the network.
        entered = setns(fd, CLONE_NEWNET) == 0;
        if (entered) {
            fn();
        }
    });
    worker.join();
    close(fd);
    return entered;
}

bool NetnsPair::Enter(const std::string& ns) {
    const std::string path = std::string(kNetnsDir) + "/" + ns;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool entered = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return entered;
}

int NetnsPair::SweepStale() {
    int removed = 0;
    DIR* dir = opendir(kNetnsDir);
    if (dir == nullptr) {
        return 0;
    }
    std::vector<std::string> stale;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.rfind(kPrefix, 0) != 0) {
            continue;
        }
        // "kelmora-4711-0-a" gives 4711, as strtol stops at the dash. A name with no number there
        // gives 0 and is left alone.
        const long pid = std::strtol(name.c_str() + std::strlen(kPrefix), nullptr, 10);
        // Signal 0 only probes. EPERM would mean that the process exists under another user, so
        // ESRCH alone counts as gone.
        if (pid > 0 && kill(pid_t(pid), 0) != 0 && errno == ESRCH) {
            stale.push_back(name);
        }
    }
    closedir(dir);
    // Deleting waits until the scan is over, so this loop does not change the folder under
    // readdir.
    for (const std::string& name : stale) {
        if (RunProgram({"ip", "netns", "del", name}) == 0) {
            ++removed;
        }
    }
    return removed;
}

std::unique_ptr<NetnsPair> NetnsPair::Create(const NetnsOptions& options, std::string* error) {
    auto fail = [error](std::string text) {
        if (error != nullptr) {
            *error = std::move(text);
        }
        return nullptr;
    };
    if (geteuid() != 0) {
        return fail("network namespaces need root");
    }
    InstallHandlersOnce();
    SweepStale();

    // From here on a failed step returns through the destructor, which deletes both namespaces.
    // Deleting one that was not added yet just fails, and Remove ignores that.
    std::unique_ptr<NetnsPair> pair(new NetnsPair);
    const int pid = int(getpid());
    // Tells the pairs of one process apart. With a seven-digit pid an interface name has 11
    // characters besides the counter, so up to four counter digits fit the limit of 15.
    const int n = g_counter++;
    pair->nsA_ = std::string(kPrefix) + std::to_string(pid) + "-" + std::to_string(n) + "-a";
    pair->nsB_ = std::string(kPrefix) + std::to_string(pid) + "-" + std::to_string(n) + "-b";
    // Interface names are limited to 15 characters: "kv" + pid + "n" + counter + side.
    pair->ifA_ = "kv" + std::to_string(pid) + "n" + std::to_string(n) + "a";
    pair->ifB_ = "kv" + std::to_string(pid) + "n" + std::to_string(n) + "b";

    for (const std::string* ns : {&pair->nsA_, &pair->nsB_}) {
        // Registered before the add, so that a signal arriving in between already finds the name.
        Register(*ns);
        if (RunProgram({"ip", "netns", "add", *ns}) != 0) {
            return fail("ip netns add " + *ns + " failed");
        }
    }
    // Both ends are created directly inside their namespaces.
    if (RunProgram({"ip", "link", "add", pair->ifA_, "netns", pair->nsA_, "type", "veth", "peer",
                    "name", pair->ifB_, "netns", pair->nsB_}) != 0) {
        return fail("creating the veth pair failed");
    }
    struct Side {
        const std::string& ns;
        const std::string& ifname;
        const std::string& address;
        std::array<uint8_t, 6>* mac;
    };
    for (const Side& side : {Side{pair->nsA_, pair->ifA_, options.addressA, &pair->macA_},
                             Side{pair->nsB_, pair->ifB_, options.addressB, &pair->macB_}}) {
        // Done before the link comes up, since that is when IPv6 starts to configure addresses and
        // send packets. The result is not checked.
        if (options.disableIpv6) {
            RunProgram({"ip", "netns", "exec", side.ns, "sysctl", "-q", "-w",
                        "net.ipv6.conf." + side.ifname + ".disable_ipv6=1"});
        }
        if (!Ip(side.ns, {"link", "set", "lo", "up"}) ||
            !Ip(side.ns, {"link", "set", side.ifname, "up"})) {
            return fail("bringing up " + side.ifname + " failed");
        }
        if (!side.address.empty() &&
            !Ip(side.ns, {"addr", "add", side.address, "dev", side.ifname})) {
            return fail("adding " + side.address + " to " + side.ifname + " failed");
        }
        if (!ReadMac(side.ns, side.ifname, side.mac)) {
            return fail("reading the MAC of " + side.ifname + " failed");
        }
    }
    // A copy-data bus of the pair's own: programs in it may serve the fixed
    // window titles ("Kelmora", "Palisand") beside other tests doing the same.
    char runtime[] = "/tmp/kelmora-netns-bus.XXXXXX";
    if (mkdtemp(runtime) == nullptr) {
        return fail("cannot create a runtime folder for the pair");
    }
    // A non-empty runtimeDir_ tells the destructor that the environment was changed; a failure
    // before this point leaves the variable alone.
    pair->runtimeDir_ = runtime;
    if (const char* old = getenv("XDG_RUNTIME_DIR")) {
        // Copied, because the setenv below may invalidate the pointer from getenv.
        pair->savedRuntimeDir_ = old;
    }
    setenv("XDG_RUNTIME_DIR", runtime, 1);
    return pair;
}

pid_t NetnsPair::Spawn(const std::string& ns, const std::vector<std::string>& argv) {
    std::vector<std::string> full = {"ip", "netns", "exec", ns};
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (const std::string& a : full) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    // Success means that ip itself started. A program that ip cannot run shows up later, as a
    // nonzero status from Wait.
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        return -1;
    }
    children_.push_back(pid);
    RegisterChild(pid, true);
    return pid;
}

int NetnsPair::Wait(pid_t pid) {
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // Forgotten once reaped, because the kernel may give the pid to an unrelated process, which
    // OnSignal would then kill.
    RegisterChild(pid, false);
    std::erase(children_, pid);
    if (r < 0) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void NetnsPair::Remove() {
    // Walks a copy because Wait erases from children_. Wait has no time limit, so a child has to
    // end on SIGTERM.
    for (pid_t pid : std::vector<pid_t>(children_)) {
        kill(pid, SIGTERM);
        Wait(pid);
    }
    for (const std::string* ns : {&nsA_, &nsB_}) {
        if (!ns->empty()) {
            RunProgram({"ip", "netns", "del", *ns});
            Unregister(*ns);
        }
    }
}

NetnsPair::~NetnsPair() {
    // Children go first, as they may still be using the runtime folder.
    Remove();
    if (!runtimeDir_.empty()) {
        // No saved value means that the variable was unset, which is not the same as empty.
        if (savedRuntimeDir_) {
            setenv("XDG_RUNTIME_DIR", savedRuntimeDir_->c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
        std::error_code ec;
        std::filesystem::remove_all(runtimeDir_, ec);
    }
}

}  // namespace kelmora::netns
