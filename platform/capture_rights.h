// Whether this process may open the privileged sockets itself (root, or the
// capability in its effective set), and, when it may not, whether the helper
// veyra-sockets can open them for it: the one sentence that tells the user
// what is missing and the command that grants it.
#pragma once

#include <cstdint>
#include <string>

namespace kelmora::platform {

// The group whose members may run veyra-sockets.
inline constexpr const char* kSocketsGroup = "kelmora";
// What a user outside the group is told, wherever the program reports it;
// NotInGroupText() puts the user's login name in place of $USER, since the
// text is shown in a window, where no shell expands it.
inline constexpr const char* kNotInGroupText =
    "Scanning and the TFTP port 69 need membership in the group kelmora: run "
    "\"sudo usermod -aG kelmora $USER\" and log in again.";
std::string NotInGroupText();
std::string NotInGroupText(const std::string& loginName);
// The capabilities the package grants veyra-sockets, in setcap's form.
inline constexpr const char* kSocketsCapabilities =
    "cap_net_raw,cap_net_admin,cap_net_bind_service=ep";

// Root or cap_net_raw in the effective set: the process opens the discovery
// link itself.
bool CanOpenCaptureDirectly();

// Whether binding `port` needs no helper: root, cap_net_bind_service, a port
// at or above net.ipv4.ip_unprivileged_port_start.
bool CanBindPortDirectly(uint16_t port);

// The installed helper's path (beside the program in a build tree).
std::string SocketsHelperPath();

// Where the socket unit veyra-sockets.socket listens; KELMORA_SOCKETS_SERVICE
// names another socket (the tests' stand-in for the unit).
inline constexpr const char* kSocketsServiceDefault = "/run/kelmora-sockets/sockets";
std::string SocketsServicePath();

// Empty when this process can get its privileged sockets (itself or through
// the helper); else one sentence naming what is missing and how to grant it.
std::string SocketRightsProblem();
std::string SocketRightsProblem(const std::string& helper);

// The capabilities in this process's permitted and effective sets.
uint64_t PermittedCapabilities();
uint64_t EffectiveCapabilities();

}  // namespace kelmora::platform
