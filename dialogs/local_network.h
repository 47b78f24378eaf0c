// The Local Network dialog's work outside the window: the connection name of
// an adapter, its addresses read back from the adapter table, and the change
// of its static IPv4 address through the privileged helper veyra-netconfig,
// started through pkexec unless the program runs as root.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelmora::dialogs {

// Four decimal numbers separated by dots; each gives its low 8 bits, the
// first the most significant byte. False for anything shorter.
bool ParseDottedAddress(const std::string& text, uint32_t* value);

// The NetworkManager connection shown for the adapter's interface ("{eth0}"
// gives the connection on eth0), or the interface name where NetworkManager
// does not run or has no connection on it; empty when `adapterName` is not a
// braced interface name.
std::string FindConnectionName(const std::string& adapterName);
// Pure: the connection name in the output of `nmcli -g GENERAL.CONNECTION
// device show IF` (escapes removed), or empty.
std::string ConnectionNameFromNmcli(const std::string& output);

struct AdapterAddress {
    std::string ip;
    std::string mask;
    std::string gateway;  // "N/A" when the adapter has none
};
// The adapter's last IPv4 address with its mask, and its gateway; false when
// the adapter is not in the adapter table.
bool ReadAdapterAddress(const std::string& adapterName, AdapterAddress* address);

// The helper veyra-netconfig: beside the program, in the build tree, or at
// its installed path.
std::string NetconfigHelperPath();
// Pure: the installed helper of the program at `executable`, where the
// helper lies at `fromBindir` relative to the program's folder (or at that
// absolute path). "/usr/bin/veyra" and "../libexec/kelmora/veyra-netconfig"
// give "/usr/libexec/kelmora/veyra-netconfig".
std::string InstalledNetconfigPath(const std::string& executable, const std::string& fromBindir);

struct ApplyResult {
    bool ok = false;
    // Why the change was refused or failed, for the operator; empty when ok.
    std::string message;
    // Refused rather than failed: pkexec did not grant the rights, or
    // veyra-netconfig refused the request.
    bool refused = false;
};

// Sets the interface's static address: runs `helper INTERFACE IP MASK
// GATEWAY` directly as root, else through pkexec. Waits for the helper
// (which itself waits up to 4 s for the address to show) at most timeoutMs.
ApplyResult ApplyLocalAddress(const std::string& helper, const std::string& interface,
                              const std::string& ip, const std::string& mask,
                              const std::string& gateway, int timeoutMs);

// Pure: the operator's text for a helper run that ended with `exitStatus`
// and printed `errorText`; `elevated` when it ran through pkexec.
ApplyResult ExplainHelperResult(const std::string& interface, bool elevated, int exitStatus,
                                const std::string& errorText);

}  // namespace kelmora::dialogs
