/*
 * Turns facts about the running system into CheckLines. The Line functions with parameters judge
 * facts handed to them, while those without read the process, /proc or the installed programs
 * themselves. RunPreflightChecks reads the adapter and firewall facts once, passes them to the
 * judging functions and collects the lines in print order. PrintPreflightChecks shows them and
 * takes its return value from the blocks flags alone, so a state of "missing" does not by itself
 * fail the check.
 */
#include "app/preflight_check.h"

#include "core/scan_conditions_probe.h"
#include "dialogs/operator_credentials.h"
#include "platform/capture_rights.h"
#include "platform/ipv4_interfaces.h"
#include "platform/ipv4_text.h"
#include "platform/run_program.h"

#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kelmora::app {
namespace {

constexpr int kToolTimeoutMs = 3000;

// Membership comes from the process's own supplementary groups, not from the group database: a
// user added to the group after logging in still counts as no member until a new session starts.
// Root returns before the group is looked up, so the second argument there is not a finding.
CheckLine ThisSessionsGroupLine() {
    if (::geteuid() == 0)
        return GroupLine(true, true, false);
    const group* g = ::getgrnam(platform::kSocketsGroup);
    if (g == nullptr)
        return GroupLine(false, false, false);
    // With size 0 getgroups returns the count and fills nothing. The extra element keeps the size
    // above zero in the second call even for a process without groups.
    std::vector<gid_t> groups(size_t(::getgroups(0, nullptr)) + 1);
    const int n = ::getgroups(int(groups.size()), groups.data());
    // Only the n entries filled in are searched; a failed call gives -1, which std::max turns into
    // an empty range and so into no membership.
    const bool member = std::find(groups.begin(), groups.begin() + std::max(n, 0), g->gr_gid) !=
                        groups.begin() + std::max(n, 0);
    return GroupLine(false, true, member);
}

// Direct rights are tested first, because they make the helper's state irrelevant. After that an
// empty problem text means the helper is usable, and any other text becomes the detail of a
// blocking line.
CheckLine HelperLine() {
    if (platform::CanOpenCaptureDirectly())
        return {"socket helper", "ok", "not needed: this process may open the sockets itself"};
    const std::string problem = platform::SocketRightsProblem();
    if (problem.empty())
        return {"socket helper", "ok", platform::SocketsHelperPath() + " with its capabilities"};
    // The fourth initialiser sets blocks; lines that leave it out keep the struct's false and
    // cannot fail the check.
    return {"socket helper", "missing", problem, true};
}

// Port 69 as /proc/net/udp shows it: a listener of any user holds it.
CheckLine PortLine() {
    std::ifstream in("/proc/net/udp");
    // Read to the end through iterators, since files under /proc report a size of zero and cannot
    // be measured first.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!core::UdpPortInodes(text, 69).empty())
        return {"UDP port 69", "missing",
                "held by another server: stop it (for example \"sudo systemctl stop "
                "tftpd-hpa\") or use that server",
                true};
    return {"UDP port 69", "ok", "free"};
}

// When fc-list names several families, one per line, the first line becomes the detail; blanks and
// newlines alone count as no font. A tool that did not start leaves the question open, hence
// "unknown" there. No outcome blocks.
CheckLine FontLine() {
    const auto fc = platform::RunProgram({"fc-list", ":lang=ko", "family"}, kToolTimeoutMs);
    if (!fc.started)
        return {"Hangul font", "unknown", "fc-list is missing: \"sudo apt install fontconfig\""};
    if (fc.out.find_first_not_of(" \n") != std::string::npos)
        return {"Hangul font", "ok", fc.out.substr(0, fc.out.find('\n'))};
    return {"Hangul font", "missing", "\"sudo apt install fonts-nanum\""};
}

CheckLine PkexecLine() {
    if (::geteuid() == 0)
        return {"pkexec", "ok", "not needed: running as root"};
    if (platform::FindExecutable({"/usr/bin/pkexec", "/bin/pkexec"}).empty())
        return {"pkexec", "missing",
                "the Local Network dialog needs it to change the adapter's address: \"sudo apt "
                "install pkexec\""};
    return {"pkexec", "ok", "/usr/bin/pkexec"};
}

// A graphical session runs its polkit agent as a process of its own, or
// inside the desktop shell; pkexec on a terminal brings its own text agent.
CheckLine PolkitAgentLine() {
    // Compared as prefixes, because Linux keeps just 15 characters of a process name in comm:
    // "polkit-gnome-authentication-agent-1" reads "polkit-gnome-au". An entry longer than that
    // could never match.
    static const char* const kAgents[] = {"polkit-gnome-au", "polkit-kde-auth", "polkit-mate-au",
                                          "lxpolkit",        "lxqt-policykit",  "xfce-polkit",
                                          "gnome-shell",     "plasmashell",     "cinnamon"};
    std::error_code ec;
    // With ec passed, a /proc that cannot be opened gives an empty loop instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream in(entry.path() / "comm");
        std::string comm;
        // Entries that are not processes have no comm, and a process may end during the walk; both
        // are skipped here.
        if (!std::getline(in, comm))
            continue;
        for (const char* agent : kAgents) {
            if (comm.rfind(agent, 0) == 0)
                return {"polkit agent", "ok", comm};
        }
    }
    // Asked after the walk, so that root still sees the name of a running agent if there is one.
    if (::geteuid() == 0)
        return {"polkit agent", "ok", "not needed: running as root"};
    return {"polkit agent", "unknown",
            "none found running: the Local Network dialog asks for the administrator's password "
            "through one (for example \"sudo apt install policykit-1-gnome\")"};
}

// An interface with several addresses can be listed more than once, so names already taken are
// dropped. The order of first sight is kept, and AdapterLine shows the first name.
std::vector<std::string> UpWithIpv4() {
    std::vector<std::string> names;
    for (const auto& a : platform::ListIpv4InterfaceAddresses()) {
        if (!a.loopback && a.up && std::find(names.begin(), names.end(), a.name) == names.end())
            names.push_back(a.name);
    }
    return names;
}

}  // namespace

CheckLine GroupLine(bool root, bool groupExists, bool member) {
    if (root)
        return {"group kelmora", "ok", "running as root"};
    if (!groupExists)
        return {"group kelmora", "missing",
                "the group does not exist: reinstall the kelmora package", true};
    if (member)
        return {"group kelmora", "ok", "this session is a member"};
    // The same sentence the window shows, with the user's login name in it.
    return {"group kelmora", "missing", platform::NotInGroupText(), true};
}

// An empty name means any adapter will do: facts is then ignored and one entry in upWithIpv4 is
// enough. For a named adapter the tests run from existence through up and carrier to the address,
// and the first that fails is the one reported.
CheckLine AdapterLine(const std::string& adapter, const core::AdapterFacts& facts,
                      const std::vector<std::string>& upWithIpv4) {
    if (adapter.empty()) {
        if (!upWithIpv4.empty())
            return {"adapter (any)", "ok", "up with IPv4: " + upWithIpv4.front()};
        return {"adapter (any)", "missing",
                "no adapter is up with an IPv4 address: connect the cable and give it an address "
                "(Local Network dialog or \"nmcli\")",
                true};
    }
    const std::string name = "adapter " + adapter;
    if (!facts.found)
        return {name, "missing", "there is no adapter of that name", true};
    if (!facts.up)
        return {name, "missing", "down: \"sudo ip link set " + adapter + " up\"", true};
    if (facts.carrier == false)
        return {name, "missing", "no carrier: connect the cable to the devices' switch", true};
    if (facts.addresses.empty())
        return {name, "missing",
                "no IPv4 address: UDP discovery and firmware updates need one (Local Network "
                "dialog)",
                true};
    std::string detail = "up with " + core::NetText(facts.addresses.back());
    if (facts.wireless)
        return {name, "note", detail + "; wireless: access points rarely pass the device frames"};
    return {name, "ok", detail};
}

// A blocking rule decides at once, even if only one of the two rule sets could be read; of
// several, the first is shown. "unknown" needs both to be unread, so one readable set without a
// blocking rule gives "ok".
CheckLine FirewallLine(const core::ScanConditions& c) {
    const auto blocking = core::BlockingRules(c);
    if (!blocking.empty())
        return {"firewall", "missing", "a rule drops what a scan or update needs: " + blocking[0],
                true};
    if (!c.nftRuleset && !c.iptablesRules)
        return {"firewall", "unknown",
                "cannot read the rules without root (\"sudo veyra --check\" reads them)"};
    return {"firewall", "ok",
            "no rule drops UDP 69, the discovery ports or the device protocol's frames"};
}

CheckLine NetworkManagerLine(bool nmcli, bool ip) {
    if (nmcli)
        return {"NetworkManager", "ok", "nmcli found"};
    if (ip)
        return {"NetworkManager", "ok", "not needed: the Local Network dialog uses ip"};
    return {"NetworkManager", "missing",
            "the Local Network dialog needs nmcli or ip: \"sudo apt install iproute2\""};
}

CheckLine OperatorPasswordLine(bool stillDefault) {
    if (!stillDefault)
        return {"operator login", "ok", "a password of its own is set"};
    return {"operator login", "note", dialogs::kDefaultPasswordNote};
}

std::vector<CheckLine> RunPreflightChecks(const std::string& adapter) {
    core::ScanConditions conditions;
    conditions.adapter = core::ReadAdapterFacts(adapter);
    // Has to come before FirewallLine in the list below, which judges what is filled in here.
    core::ReadFirewall(&conditions);
    const bool nmcli = !platform::FindExecutable({"/usr/bin/nmcli", "/bin/nmcli"}).empty();
    const bool ip =
        !platform::FindExecutable({"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}).empty();
    return {ThisSessionsGroupLine(),
            HelperLine(),
            PortLine(),
            AdapterLine(adapter, conditions.adapter, UpWithIpv4()),
            FirewallLine(conditions),
            NetworkManagerLine(nmcli, ip),
            PkexecLine(),
            PolkitAgentLine(),
            OperatorPasswordLine(
                dialogs::UsesDefaultOperatorPassword(dialogs::LoadOperatorCredentials())),
            FontLine()};
}

// Blocking names are joined with ", " and the last line looks for that separator to choose its
// verb: "UDP port 69" alone gives "prevents", "socket helper, UDP port 69" gives "prevent". No
// line's name may therefore contain the separator.
int PrintPreflightChecks(const std::vector<CheckLine>& lines) {
    std::string blocking;
    for (const auto& l : lines) {
        // The widths hold the four states and the fixed names; a longer adapter name shifts its
        // detail to the right and is not cut.
        std::printf("%-8s %-16s %s\n", l.state.c_str(), l.name.c_str(), l.detail.c_str());
        if (l.blocks)
            blocking += (blocking.empty() ? "" : ", ") + l.name;
    }
    if (blocking.empty()) {
        std::printf("ready: nothing prevents a scan or a firmware update\n");
        return 0;
    }
    std::printf("not ready: %s prevent%s a scan or a firmware update\n", blocking.c_str(),
                blocking.find(", ") == std::string::npos ? "s" : "");
    return 1;
}

}  // namespace kelmora::app
