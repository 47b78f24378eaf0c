#include "platform/capture_rights.h"

#include "platform/program_paths.h"

#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#ifndef KELMORA_SOCKETS_PATH
#define KELMORA_SOCKETS_PATH "/usr/local/libexec/kelmora/veyra-sockets"
#endif

namespace kelmora::platform {
namespace {

struct CapSets {
    uint64_t permitted = 0;
    uint64_t effective = 0;
};

// The kernel passes each 64-bit set as two 32-bit words, the low one in data[0]. Pid 0 asks about
// the caller. On failure both sets stay 0, which reads as having no capabilities.
CapSets ReadCapSets() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    CapSets sets;
    if (::syscall(SYS_capget, &header, data) != 0)
        return sets;
    sets.permitted = uint64_t(data[1].permitted) << 32 | data[0].permitted;
    sets.effective = uint64_t(data[1].effective) << 32 | data[0].effective;
    return sets;
}

bool HasEffective(int cap) {
    // Capability numbers are bit positions: CAP_NET_RAW is 13, so bit 13 is tested.
    return (ReadCapSets().effective >> cap) & 1u;
}

int UnprivilegedPortStart() {
    std::ifstream in("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    int port = 1024;
    in >> port;
    // A failed extraction can overwrite port with 0, which would make every port look free to
    // bind; the stream state decides instead.
    return in ? port : 1024;
}

// The permitted set of a file's capabilities (security.capability); 0 when
// it has none.
uint64_t FilePermittedCapabilities(const std::string& path) {
    vfs_ns_cap_data data{};
    const ssize_t n = ::getxattr(path.c_str(), "security.capability", &data, sizeof data);
    // The casts keep the comparison signed, so the -1 of a missing attribute falls through to 0.
    // The oldest format holds a single 32-bit word; the later ones hold two.
    if (n < ssize_t(XATTR_CAPS_SZ_2))
        return n >= ssize_t(XATTR_CAPS_SZ_1) ? data.data[0].permitted : 0;
    return uint64_t(data.data[1].permitted) << 32 | data.data[0].permitted;
}

}  // namespace

bool CanOpenCaptureDirectly() {
    return ::geteuid() == 0 || HasEffective(CAP_NET_RAW);
}

bool CanBindPortDirectly(uint16_t port) {
    // With a limit of 1024, port 69 needs root or the capability; with a limit of 69 or lower,
    // anyone may bind it.
    return ::geteuid() == 0 || HasEffective(CAP_NET_BIND_SERVICE) ||
           UnprivilegedPortStart() <= int(port);
}

std::string SocketsHelperPath() {
    const std::string folder = ExecutableFolder();
    // Relative to the program (an installed tree wherever it was unpacked, a
    // build tree); access() would skip a helper the user may not run, so
    // existence decides here.
    for (const std::string& candidate : {folder + "/../libexec/kelmora/veyra-sockets",
                                         folder + "/../tools/veyra-sockets/veyra-sockets",
                                         folder + "/../veyra-sockets/veyra-sockets",
                                         folder + "/../../tools/veyra-sockets/veyra-sockets"}) {
        if (::access(candidate.c_str(), F_OK) == 0)
            return candidate;
    }
    // Returned without a check; SocketRightsProblem reports it if it does not exist.
    return KELMORA_SOCKETS_PATH;
}

std::string SocketsServicePath() {
    const char* chosen = std::getenv("KELMORA_SOCKETS_SERVICE");
    return chosen != nullptr && *chosen != '\0' ? chosen : kSocketsServiceDefault;
}

std::string SocketRightsProblem() {
    return SocketRightsProblem(SocketsHelperPath());
}

std::string NotInGroupText(const std::string& loginName) {
    std::string text = kNotInGroupText;
    if (!loginName.empty())
        text.replace(text.find("$USER"), 5, loginName);
    return text;
}

std::string NotInGroupText() {
    // The person running the program (the real user): the one to add.
    std::string name;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        name = found->pw_name;
    return NotInGroupText(name);
}

std::string SocketRightsProblem(const std::string& helper) {
    if (CanOpenCaptureDirectly())
        return {};
    // The socket unit's socket, when this user may connect to it: the helper
    // there decides by the caller's groups.
    const std::string service = SocketsServicePath();
    struct stat st {};
    if (::stat(service.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
        ::access(service.c_str(), W_OK) == 0)
        return {};
    if (::access(helper.c_str(), F_OK) != 0)
        return "The socket helper " + helper +
               " is missing: reinstall the kelmora package (\"sudo apt install --reinstall "
               "kelmora\").";
    if (::access(helper.c_str(), X_OK) != 0)
        return NotInGroupText();
    const uint64_t needed = 1ull << CAP_NET_RAW | 1ull << CAP_NET_BIND_SERVICE;
    if ((FilePermittedCapabilities(helper) & needed) != needed)
        return "The socket helper " + helper +
               " lacks its capabilities: run \"sudo dpkg-reconfigure kelmora\" (or \"sudo setcap " +
               kSocketsCapabilities + " " + helper + "\").";
    // Under no_new_privs (a sandboxed service) exec grants no file capability.
    if (::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1)
        return std::string(
                   "This program runs with no_new_privs (a sandboxed service), so the "
                   "socket helper cannot gain its capabilities: enable its socket unit "
                   "(\"sudo systemctl enable --now veyra-sockets.socket\"), which listens "
                   "on ") +
               kSocketsServiceDefault + ".";
    return {};
}

uint64_t PermittedCapabilities() {
    return ReadCapSets().permitted;
}

uint64_t EffectiveCapabilities() {
    return ReadCapSets().effective;
}

}  // namespace kelmora::platform
