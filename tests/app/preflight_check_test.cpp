// veyra --check's judgement: which lines fail the check (only what prevents a
// scan or a firmware update) and what its last line says.
#include "app/preflight_check.h"
#include "platform/capture_rights.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>

namespace kelmora::app {
namespace {

core::AdapterFacts Wired() {
    core::AdapterFacts a;
    a.name = "eth1";
    a.found = a.up = true;
    a.carrier = true;
    a.addresses = {{0x0A000005, 0xFFFFFF00}};
    return a;
}

TEST(PreflightCheck, OnlyWhatPreventsAScanOrUpdateFailsTheCheck) {
    core::AdapterFacts noCarrier = Wired();
    noCarrier.carrier = false;
    core::AdapterFacts noAddress = Wired();
    noAddress.addresses.clear();
    core::AdapterFacts wireless = Wired();
    wireless.wireless = true;
    core::ScanConditions unreadable;
    core::ScanConditions dropping;
    dropping.iptablesRules = "-A INPUT -p udp -m udp --dport 62631 -j DROP\n";
    core::ScanConditions clean;
    clean.nftRuleset = "table inet filter {\n}\n";

    struct Case {
        const char* name;
        CheckLine line;
        const char* state;
        bool blocks;
    } cases[] = {
        {"wired adapter", AdapterLine("eth1", Wired(), {}), "ok", false},
        {"no carrier", AdapterLine("eth1", noCarrier, {}), "missing", true},
        {"no IPv4 address", AdapterLine("eth1", noAddress, {}), "missing", true},
        {"wireless", AdapterLine("eth1", wireless, {}), "note", false},
        {"no such adapter", AdapterLine("eth9", core::AdapterFacts{}, {}), "missing", true},
        {"any adapter up", AdapterLine("", core::AdapterFacts{}, {"eth0"}), "ok", false},
        {"no adapter up", AdapterLine("", core::AdapterFacts{}, {}), "missing", true},
        {"firewall unreadable", FirewallLine(unreadable), "unknown", false},
        {"firewall drops", FirewallLine(dropping), "missing", true},
        {"firewall clean", FirewallLine(clean), "ok", false},
        {"nmcli", NetworkManagerLine(true, true), "ok", false},
        {"ip only", NetworkManagerLine(false, true), "ok", false},
        {"neither", NetworkManagerLine(false, false), "missing", false},
        {"default password", OperatorPasswordLine(true), "note", false},
        {"own password", OperatorPasswordLine(false), "ok", false},
        {"root", GroupLine(true, false, false), "ok", false},
        {"group missing", GroupLine(false, false, false), "missing", true},
        {"member", GroupLine(false, true, true), "ok", false},
        {"not a member", GroupLine(false, true, false), "missing", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.line.state, c.state) << c.line.detail;
        EXPECT_EQ(c.line.blocks, c.blocks);
    }
    EXPECT_NE(NetworkManagerLine(false, true).detail.find("not needed"), std::string::npos);
    EXPECT_NE(OperatorPasswordLine(true).detail.find("veyra --set-operator-password"),
              std::string::npos);
}

// Outside the group the check tells the user the same sentence the window
// does, with the login name where a shell would have expanded $USER.
TEST(PreflightCheck, GroupMessageNamesTheUser) {
    const CheckLine line = GroupLine(false, true, false);
    EXPECT_EQ(line.detail, platform::NotInGroupText());
    EXPECT_EQ(line.detail.find("$USER"), std::string::npos) << line.detail;
}

// The exit status and the last line follow the blocking lines only.
TEST(PreflightCheck, LastLineSaysWhatPreventsAScan) {
    auto lastLine = [](const std::vector<CheckLine>& lines, int* status) {
        std::fflush(stdout);
        testing::internal::CaptureStdout();
        *status = PrintPreflightChecks(lines);
        std::fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        out.pop_back();
        return out.substr(out.rfind('\n') + 1);
    };
    int status = -1;
    EXPECT_EQ(lastLine({{"firewall", "unknown", "cannot read"}, {"x", "note", "y"}}, &status),
              "ready: nothing prevents a scan or a firmware update");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lastLine({{"group kelmora", "missing", "join", true},
                        {"firewall", "missing", "drop", true}},
                       &status),
              "not ready: group kelmora, firewall prevent a scan or a firmware update");
    EXPECT_EQ(status, 1);
}

}  // namespace
}  // namespace kelmora::app
