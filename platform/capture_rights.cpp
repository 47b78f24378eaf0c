#include "platform/capture_rights.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>

namespace kelmora::platform {
namespace {

constexpr int kTftpPort = 69;

bool HasEffective(int cap) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[cap / 32].effective & (1u << (cap % 32))) != 0;
}

int UnprivilegedPortStart() {
    std::ifstream in("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    int port = 1024;
    in >> port;
    return in ? port : 1024;
}

}  // namespace

bool HasTftpPortRight() {
    return ::geteuid() == 0 || HasEffective(CAP_NET_BIND_SERVICE) ||
           UnprivilegedPortStart() <= kTftpPort;
}

std::vector<std::string> MissingProgramRights() {
    std::vector<std::string> missing;
    if (::geteuid() == 0)
        return missing;
    if (!HasEffective(CAP_NET_RAW))
        missing.push_back("cap_net_raw");
    if (!HasEffective(CAP_NET_ADMIN))
        missing.push_back("cap_net_admin");
    if (!HasTftpPortRight())
        missing.push_back("cap_net_bind_service");
    return missing;
}

std::string CaptureRightsAdvice(const std::string& executablePath) {
    std::string names;
    for (const auto& m : MissingProgramRights())
        names += (names.empty() ? "" : ", ") + m;
    if (names.empty())
        names = "none";
    return "Kelmora lacks rights it needs: scanning needs root or the capabilities cap_net_raw "
           "and cap_net_admin, the TFTP server's port 69 needs cap_net_bind_service (missing: " +
           names + ").\nGrant them once with:\n  sudo setcap " + kProgramCapabilities + " " +
           executablePath + "\nor start the program with sudo.";
}

}  // namespace kelmora::platform
