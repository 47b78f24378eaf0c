#include "dialogs/local_network.h"

#include "devlink/list_rows.h"
#include "platform/adapter_table.h"
#include "platform/ascii_text.h"
#include "platform/program_paths.h"
#include "platform/run_program.h"

#include <unistd.h>

#include <filesystem>
#include <string_view>

// The installed helper, relative to the installed program's folder (or an
// absolute path); the build system derives it from the install directories.
#ifndef KELMORA_NETCONFIG_FROM_BINDIR
#define KELMORA_NETCONFIG_FROM_BINDIR "../libexec/kelmora/veyra-netconfig"
#endif

namespace kelmora::dialogs {
namespace {

// nmcli answers in well under a second; a hung D-Bus must not hang the window.
constexpr int kNmcliTimeoutMs = 3000;

}  // namespace

bool ParseDottedAddress(const std::string& text, uint32_t* value) {
    return devlink::ParseDottedOctets(text, value);
}

// Output without a newline is taken whole, because find then gives npos. Empty output gives an
// empty name, which FindConnectionName treats as no connection.
std::string ConnectionNameFromNmcli(const std::string& output) {
    // First line only; terse output escapes ':' and '\' with a backslash.
    std::string line = output.substr(0, output.find('\n'));
    std::string name;
    for (size_t i = 0; i < line.size(); ++i) {
        // The backslash is dropped and the character after it is kept unread, so `Office\:2`
        // becomes `Office:2` and `a\\b` becomes `a\b`. A backslash that ends the line has nothing
        // to escape and stays.
        if (line[i] == '\\' && i + 1 < line.size())
            ++i;
        name.push_back(line[i]);
    }
    return std::string(platform::TrimBlanks(name));
}

std::string FindConnectionName(const std::string& adapterName) {
    auto interface = platform::InterfaceOfAdapterName(adapterName);
    if (!interface || interface->empty())
        return {};
    const std::string nmcli = platform::FindExecutable({"/usr/bin/nmcli", "/bin/nmcli"});
    if (!nmcli.empty()) {
        auto r = platform::RunProgram(
            {nmcli, "-g", "GENERAL.CONNECTION", "device", "show", *interface}, kNmcliTimeoutMs);
        // Output counts only if nmcli started, finished in time and exited with 0. Any other
        // outcome, like an empty name, falls through to the interface name.
        if (r.started && !r.timedOut && r.exitStatus == 0) {
            std::string name = ConnectionNameFromNmcli(r.out);
            if (!name.empty())
                return name;
        }
    }
    return *interface;
}

bool ReadAdapterAddress(const std::string& adapterName, AdapterAddress* address) {
    // The table is requested again on each call and nothing is cached here, so the dialog can use
    // the same function to read back after a change. `*address` is left untouched when the adapter
    // is not found.
    auto found = platform::LookupAdapter(platform::ReadAdapterTable(), adapterName);
    if (!found)
        return false;
    address->ip = found->ip;
    address->mask = found->mask;
    address->gateway = found->gateway;  // "N/A" when none
    return true;
}

// Works on the text alone: lexically_normal folds ".." without looking at the disk, so the file
// need not exist and symbolic links are not resolved. The header's example passes through
// "/usr/bin/../libexec/kelmora/veyra-netconfig" before folding.
std::string InstalledNetconfigPath(const std::string& executable, const std::string& fromBindir) {
    const std::filesystem::path helper(fromBindir);
    if (helper.is_absolute())
        return helper.lexically_normal().string();
    // pkexec matches the path it is given against the policy's, so no "..".
    return (std::filesystem::path(executable).parent_path() / helper).lexically_normal().string();
}

std::string NetconfigHelperPath() {
    const std::string folder = platform::ExecutableFolder();
    // A build tree runs its own helper; an installed program the installed one.
    std::string found = platform::FindExecutable(
        {folder + "/veyra-netconfig", folder + "/../tools/veyra-netconfig/veyra-netconfig"});
    // The installed path is returned without checking that the helper is there; a missing one
    // shows up only when ApplyLocalAddress runs it. A build-tree match is folded too: from folder
    // "/b/app" the second candidate becomes "/b/tools/veyra-netconfig/veyra-netconfig".
    return found.empty()
               ? InstalledNetconfigPath(platform::ExecutablePath(), KELMORA_NETCONFIG_FROM_BINDIR)
               : std::filesystem::path(found).lexically_normal().string();
}

ApplyResult ExplainHelperResult(const std::string& interface, bool elevated, int exitStatus,
                                const std::string& errorText) {
    ApplyResult r;
    if (exitStatus == 0) {
        r.ok = true;
        return r;
    }
    std::string why(platform::TrimBlanks(errorText));
    // pkexec ends with 126 when the operator dismissed the request and 127
    // when the rights were not granted.
    if (elevated && (exitStatus == 126 || exitStatus == 127)) {
        r.message = "Changing the address of " + interface +
                    " needs administrator rights, which were not granted.";
        r.refused = true;
    } else if (exitStatus == 2) {
        r.message = "The address of " + interface + " was not changed: the request was refused.";
        r.refused = true;
    } else {
        r.message = "The address of " + interface + " was not changed.";
    }
    if (!why.empty())
        r.message += "\n\n" + why;
    return r;
}

ApplyResult ApplyLocalAddress(const std::string& helper, const std::string& interface,
                              const std::string& ip, const std::string& mask,
                              const std::string& gateway, int timeoutMs) {
    std::vector<std::string> argv = {helper, interface, ip, mask, gateway};
    // The effective user id decides, since that is what gives the helper its rights when it is
    // started directly.
    const bool elevated = ::geteuid() != 0;
    if (elevated) {
        const std::string pkexec = platform::FindExecutable({"/usr/bin/pkexec", "/bin/pkexec"});
        if (pkexec.empty()) {
            return {false, "Changing the address of " + interface +
                               " needs administrator rights: run veyra as root, or install "
                               "pkexec so that it can ask for them."};
        }
        // With pkexec in front, the helper becomes its first argument and the helper's own
        // arguments keep their order: pkexec, helper, interface, ip, mask, gateway.
        argv.insert(argv.begin(), pkexec);
    }
    // In an elevated run the time limit also covers the wait for the operator's password, so the
    // caller has to allow for both.
    auto run = platform::RunProgram(argv, timeoutMs);
    // Checked first, because the exit status means something only for a run that started and ended
    // by itself. After a timeout the outcome is unknown, which is why that text says "may not".
    if (!run.started)
        return {false, "The address of " + interface + " was not changed: " + run.error};
    if (run.timedOut)
        return {false, "The address of " + interface +
                           " may not have been changed: the helper did not finish in time."};
    return ExplainHelperResult(interface, elevated, run.exitStatus, run.err);
}

}  // namespace kelmora::dialogs
