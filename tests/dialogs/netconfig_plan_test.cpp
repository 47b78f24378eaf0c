// veyra-netconfig's plans without a system: what it reads back from ip, the
// commands that put it back, NetworkManager's one reused profile, and the
// all-or-nothing run against a fake runner.
#include "tools/veyra-netconfig/netconfig_plan.h"
#include "tools/veyra-netconfig/netconfig_apply.h"

#include <gtest/gtest.h>

using namespace kelmora::netconfig;

namespace {

NetconfigRequest Request() {
    std::string error;
    return *ParseRequest({"eth0", "192.168.0.10", "255.255.255.0", "192.168.0.1"}, &error);
}

}  // namespace

TEST(NetconfigPlan, IpSnapshotIsReadFromIpJsonAndPutBack) {
    // ip -j -4 address show dev eth0; ip -j -4 route show default
    const std::string addresses = R"([{"ifindex":2,"ifname":"eth0","addr_info":[
        {"family":"inet","local":"10.9.0.1","prefixlen":24,"broadcast":"10.9.0.255","scope":"global"},
        {"family":"inet","local":"10.9.1.1","prefixlen":16,"scope":"global"}]}])";
    const std::string routes = R"([
        {"dst":"default","gateway":"10.9.0.254","dev":"eth0","flags":[]},
        {"dst":"default","gateway":"172.16.0.1","dev":"wlan0","metric":600,"flags":[]}])";
    IpSnapshot before;
    before.addresses = ParseIpAddresses(addresses).value();
    before.defaults = ParseIpDefaultRoutes(routes).value();
    const std::vector<Command> want = {
        {"ip", "-4", "address", "flush", "dev", "eth0"},
        {"ip", "-4", "address", "add", "10.9.0.1/24", "broadcast", "10.9.0.255", "dev", "eth0"},
        {"ip", "-4", "address", "add", "10.9.1.1/16", "dev", "eth0"},
        {"ip", "-4", "route", "flush", "exact", "0.0.0.0/0", "dev", "eth0"},
        {"ip", "-4", "route", "replace", "default", "via", "10.9.0.254", "dev", "eth0"},
        {"ip", "-4", "route", "replace", "default", "via", "172.16.0.1", "dev", "wlan0", "metric",
         "600"},
    };
    EXPECT_EQ(IpRestoreCommands(before, "eth0", "ip"), want);

    EXPECT_EQ(ParseIpAddresses("[]").value().size(), 0u);
    // Only what ip prints goes back into an argument vector.
    EXPECT_FALSE(ParseIpAddresses("not json"));
    EXPECT_FALSE(
        ParseIpAddresses(R"([{"addr_info":[{"family":"inet","local":"-f","prefixlen":24}]}])"));
    EXPECT_FALSE(ParseIpDefaultRoutes(R"([{"dst":"default","dev":"-x"}])"));
}

TEST(NetconfigPlan, IpChangeReplacesAddressesThenSetsTheRoute) {
    const std::vector<Command> want = {
        {"ip", "-4", "address", "flush", "dev", "eth0"},
        {"ip", "-4", "address", "add", "192.168.0.10/24", "dev", "eth0"},
        {"ip", "-4", "route", "replace", "default", "via", "192.168.0.1", "dev", "eth0"},
    };
    EXPECT_EQ(IpCommands(Request(), "ip"), want);
}

TEST(NetconfigPlan, NetworkManagerReusesOneProfile) {
    const NetconfigRequest r = Request();
    // nmcli -t escapes ':' in values.
    EXPECT_EQ(SplitNmTerseLine(R"(a\:b:c\\d)"), (std::vector<std::string>{"a:b", "c\\d"}));
    const std::string none = "11111111-aaaa:Wired connection 1\n";
    const std::string ours = none + "22222222-bbbb:Kelmora eth0\n";
    EXPECT_EQ(NmUuidWhere(none, NmProfileName("eth0")), "");
    EXPECT_EQ(NmUuidWhere(ours, NmProfileName("eth0")), "22222222-bbbb");

    // First try: no profile yet, one is added; a failure deletes it again.
    NmTarget first;
    auto change = NmCommands(r, "nmcli", first);
    ASSERT_EQ(change.size(), 2u);
    EXPECT_EQ(change[0][2], "add");
    EXPECT_EQ(change[0][8], "Kelmora eth0");
    EXPECT_EQ(NmRestoreCommands(r, "nmcli", first),
              (std::vector<Command>{{"nmcli", "connection", "delete", "id", "Kelmora eth0"}}));

    // Every later try modifies that profile; a failure puts its settings back
    // and leaves it down, as it was.
    NmTarget again{"22222222-bbbb", false, ParseNmIpv4("manual\n10.0.0.5/8\n10.0.0.1\n").value()};
    change = NmCommands(r, "nmcli", again);
    EXPECT_EQ(change[0], (Command{"nmcli", "connection", "modify", "uuid", "22222222-bbbb",
                                  "ipv4.method", "manual", "ipv4.addresses", "192.168.0.10/24",
                                  "ipv4.gateway", "192.168.0.1"}));
    EXPECT_EQ(change[1],
              (Command{"nmcli", "connection", "up", "uuid", "22222222-bbbb", "ifname", "eth0"}));
    EXPECT_EQ(NmRestoreCommands(r, "nmcli", again),
              (std::vector<Command>{
                  {"nmcli", "connection", "modify", "uuid", "22222222-bbbb", "ipv4.method",
                   "manual", "ipv4.addresses", "10.0.0.5/8", "ipv4.gateway", "10.0.0.1"},
                  {"nmcli", "connection", "down", "uuid", "22222222-bbbb"}}));

    // The connection active on the interface (DHCP) is modified and comes
    // back up with its old settings.
    NmTarget active{"11111111-aaaa", true, ParseNmIpv4("auto\n\n\n").value()};
    EXPECT_EQ(NmRestoreCommands(r, "nmcli", active),
              (std::vector<Command>{
                  {"nmcli", "connection", "modify", "uuid", "11111111-aaaa", "ipv4.method", "auto",
                   "ipv4.addresses", "", "ipv4.gateway", ""},
                  {"nmcli", "connection", "up", "uuid", "11111111-aaaa", "ifname", "eth0"}}));
    EXPECT_FALSE(ParseNmIpv4(""));
    EXPECT_FALSE(ParseNmIpv4("manual\n"));
}

namespace {

struct ChangeCase {
    const char* name;
    int failAt;         // index of the change command that fails, -1 none
    bool took;          // what the read-back says
    bool restoreFails;  // a restore command fails too
    int exitCode;
    bool restored;  // the restore commands ran
    const char* says;
};

class AllOrNothing : public ::testing::TestWithParam<ChangeCase> {};

}  // namespace

TEST_P(AllOrNothing, RestoresOnAnyFailure) {
    const ChangeCase& c = GetParam();
    const std::vector<Command> change = {{"step", "0"}, {"step", "1"}, {"step", "2"}};
    const std::vector<Command> restore = {{"undo", "0"}, {"undo", "1"}};
    std::vector<Command> ran;
    auto runner = [&](const Command& command) -> CommandResult {
        ran.push_back(command);
        if (command[0] == "step" && std::stoi(command[1]) == c.failAt)
            return {false, "step failed"};
        if (command[0] == "undo" && command[1] == "0" && c.restoreFails)
            return {false, "undo failed"};
        return {true, {}};
    };
    const ChangeOutcome out = ApplyAllOrNothing(change, restore, runner, [&] { return c.took; });
    EXPECT_EQ(out.exitCode, c.exitCode);
    EXPECT_NE(out.message.find(c.says), std::string::npos) << out.message;
    const size_t steps = c.failAt < 0 ? change.size() : size_t(c.failAt) + 1;
    ASSERT_EQ(ran.size(), steps + (c.restored ? restore.size() : 0));
    if (c.restored) {  // every restore command runs, even after one failed
        EXPECT_EQ(std::vector<Command>(ran.end() - 2, ran.end()), restore);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AllOrNothing,
    ::testing::Values(ChangeCase{"took", -1, true, false, kExitOk, false, ""},
                      ChangeCase{"first_step_fails", 0, true, false, kExitFailed, true, "restored"},
                      ChangeCase{"route_fails", 2, true, false, kExitFailed, true, "step failed"},
                      ChangeCase{"address_never_shows", -1, false, false, kExitFailed, true,
                                 "did not appear"},
                      ChangeCase{"restore_fails_too", 1, true, true, kExitFailed, true,
                                 "could not all be restored (undo failed)"}),
    [](const auto& info) { return std::string(info.param.name); });
