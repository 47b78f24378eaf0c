// Whether this process has the rights the program needs: root, or the
// effective capabilities cap_net_raw and cap_net_admin (raw capture on the
// adapters) and cap_net_bind_service (the TFTP server's port 69).
#pragma once

#include <string>
#include <vector>

namespace kelmora::platform {

// The capabilities the installed programs are granted, in setcap's form.
inline constexpr const char* kProgramCapabilities =
    "cap_net_raw,cap_net_admin,cap_net_bind_service=ep";

// Binding port 69: root, cap_net_bind_service, or a system that leaves port
// 69 unprivileged (net.ipv4.ip_unprivileged_port_start).
bool HasTftpPortRight();

// The names of the rights missing for capture and for port 69; empty when none.
std::vector<std::string> MissingProgramRights();

// The operator's instructions for granting the missing rights to `executablePath`.
std::string CaptureRightsAdvice(const std::string& executablePath);

}  // namespace kelmora::platform
