#include "platform/capture_rights.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kelmora::platform {

bool HasCaptureRights() {
    if (::geteuid() == 0)
        return true;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    auto has = [&data](int cap) { return (data[cap / 32].effective & (1u << (cap % 32))) != 0; };
    return has(CAP_NET_RAW) && has(CAP_NET_ADMIN);
}

std::string CaptureRightsAdvice(const std::string& executablePath) {
    return "Kelmora cannot capture on network adapters: scanning needs root or the capabilities "
           "cap_net_raw and cap_net_admin.\nGrant them once with:\n  sudo setcap "
           "cap_net_raw,cap_net_admin+eip " +
           executablePath + "\nor start the program with sudo.";
}

}  // namespace kelmora::platform
