/*
 * Probes the host for what a scan or a firmware update needs and reports each finding as a
 * CheckLine. The probes share no state and none stops the others, so one run shows all the
 * problems at once. Their facts come from system calls, /proc/net/udp, file look-ups and the
 * output of nft and fc-list; a tool that gives no answer yields "unknown" instead of a guess.
 * RunPreflightChecks fixes the order of the lines, and PrintPreflightChecks turns them into text
 * and an exit status.
 */
#include "app/preflight_check.h"

#include "platform/capture_rights.h"
#include "platform/ipv4_interfaces.h"
#include "platform/ipv4_text.h"
#include "platform/run_program.h"
#include "udpdisc/specific_datagrams.h"

#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace kelmora::app {
namespace {

constexpr int kToolTimeoutMs = 3000;

CheckLine GroupLine() {
    if (::geteuid() == 0)
        return {"group kelmora", "ok", "running as root"};
    // Asks for the process's own groups below, not the group's member list: a user added after
    // logging in stays "missing" until a new session carries the group.
    const group* g = ::getgrnam(platform::kSocketsGroup);
    if (g == nullptr)
        return {"group kelmora", "missing",
                "the group does not exist: reinstall the kelmora package"};
    // The first call only counts the groups; the second fills the vector and returns how many
    // entries are valid. On failure n is -1 and the loop does not run.
    std::vector<gid_t> groups(size_t(::getgroups(0, nullptr)) + 1);
    const int n = ::getgroups(int(groups.size()), groups.data());
    for (int i = 0; i < n; ++i) {
        if (groups[size_t(i)] == g->gr_gid)
            return {"group kelmora", "ok", "this session is a member"};
    }
    return {"group kelmora", "missing", platform::kNotInGroupText};
}

CheckLine HelperLine() {
    // Direct rights are tested first, because with them the state of the helper does not matter.
    if (platform::CanOpenCaptureDirectly())
        return {"socket helper", "ok", "not needed: this process may open the sockets itself"};
    const std::string problem = platform::SocketRightsProblem();
    if (problem.empty())
        return {"socket helper", "ok", platform::SocketsHelperPath() + " with its capabilities"};
    return {"socket helper", "missing", problem};
}

// Port 69 as /proc/net/udp shows it: a listener of any user holds it.
CheckLine PortLine() {
    std::ifstream in("/proc/net/udp");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        // The second field is the local address in hexadecimal: "00000000:0045" ends in ":0045",
        // and 0x45 is 69. The size test keeps the substr start in range on a short line.
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        if (local.size() > 5 && local.substr(local.size() - 5) == ":0045")
            return {"UDP port 69", "missing",
                    "held by another server: stop it (for example \"sudo systemctl stop "
                    "tftpd-hpa\") or use that server"};
    }
    return {"UDP port 69", "ok", "free"};
}

CheckLine AdapterLine(const std::string& adapter) {
    const auto all = platform::ListIpv4InterfaceAddresses();
    // Collects the usable adapters passed over because of their name, so that a mistyped name is
    // answered with the choices.
    std::string names;
    for (const auto& a : all) {
        if (a.loopback || !a.up)
            continue;
        // An empty name accepts the first adapter that is up and not loopback. The address is held
        // in network byte order, hence ntohl before it is made text.
        if (adapter.empty() || a.name == adapter)
            return {"adapter " + a.name, "ok", "up with " + platform::Ipv4Text(ntohl(a.address))};
        names += " " + a.name;
    }
    return {"adapter " + (adapter.empty() ? std::string("(any)") : adapter), "missing",
            "no adapter of that name is up with an IPv4 address: connect the cable and give it "
            "an address (Local Network dialog or \"nmcli\")" +
                (names.empty() ? std::string() : "; up with IPv4:" + names)};
}

CheckLine FirewallLine() {
    const auto nft = platform::RunProgram({"nft", "list", "ruleset"}, kToolTimeoutMs);
    // Listing the rules normally needs root, so a refusal is reported as unknown and not as a
    // firewall without blocking rules.
    if (!nft.started || nft.exitStatus != 0)
        return {"firewall", "unknown",
                "cannot read the rules (\"sudo nft list ruleset\" shows them)"};
    const auto blocking = BlockingFirewallRules(nft.out);
    if (blocking.empty())
        return {"firewall", "ok", "no rule drops UDP 69 or the discovery ports"};
    return {"firewall", "missing", "a rule drops what a scan or update needs: " + blocking[0]};
}

CheckLine NetworkManagerLine() {
    if (!platform::FindExecutable({"/usr/bin/nmcli", "/bin/nmcli"}).empty())
        return {"NetworkManager", "ok", "nmcli found"};
    return {"NetworkManager", "missing",
            "the Local Network dialog needs it: \"sudo apt install network-manager\""};
}

CheckLine FontLine() {
    const auto fc = platform::RunProgram({"fc-list", ":lang=ko", "family"}, kToolTimeoutMs);
    if (!fc.started)
        return {"Hangul font", "unknown", "fc-list is missing: \"sudo apt install fontconfig\""};
    // The output decides, not the exit status: fc-list prints nothing when no font covers Korean.
    // The first line of the output names a family for the report.
    if (fc.out.find_first_not_of(" \n") != std::string::npos)
        return {"Hangul font", "ok", fc.out.substr(0, fc.out.find('\n'))};
    return {"Hangul font", "missing", "\"sudo apt install fonts-nanum\""};
}

}  // namespace

// Works line by line: a rule counts only if "udp", "drop" or "reject", and "dport " stand on the
// same line.
std::vector<std::string> BlockingFirewallRules(const std::string& ruleset) {
    const std::string ports[] = {"69", std::to_string(udpdisc::kRequestPort),
                                 std::to_string(udpdisc::kAnswerPort)};
    std::vector<std::string> found;
    std::istringstream in(ruleset);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("udp") == std::string::npos ||
            (line.find("drop") == std::string::npos && line.find("reject") == std::string::npos))
            continue;
        const size_t dport = line.find("dport ");
        if (dport == std::string::npos)
            continue;
        // Skips the six characters of "dport " and turns set punctuation into spaces: "{ 69, 4000
        // } drop" leaves the words 69, 4000 and drop.
        std::string rest = line.substr(dport + 6);
        for (char& c : rest) {
            if (c == '{' || c == '}' || c == ',')
                c = ' ';
        }
        std::istringstream words(rest);
        std::string word;
        bool hit = false;
        while (words >> word && !hit) {
            // Whole words are compared, so 690 does not match 69. A listing may also give port 69
            // by its service name, tftp.
            for (const auto& p : ports)
                hit = hit || word == p || (p == "69" && word == "tftp");
        }
        if (hit) {
            const size_t start = line.find_first_not_of(" \t");
            found.push_back(line.substr(start == std::string::npos ? 0 : start));
        }
    }
    return found;
}

std::vector<CheckLine> RunPreflightChecks(const std::string& adapter) {
    return {GroupLine(),    HelperLine(),         PortLine(), AdapterLine(adapter),
            FirewallLine(), NetworkManagerLine(), FontLine()};
}

int PrintPreflightChecks(const std::vector<CheckLine>& lines) {
    bool allOk = true;
    for (const auto& l : lines) {
        std::printf("%-8s %-16s %s\n", l.state.c_str(), l.name.c_str(), l.detail.c_str());
        // "unknown" clears the flag just as "missing" does, so exit status 0 means that every line
        // was found to be ok.
        allOk = allOk && l.state == "ok";
    }
    return allOk ? 0 : 1;
}

}  // namespace kelmora::app
