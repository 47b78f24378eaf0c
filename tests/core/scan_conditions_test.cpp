// The shared scan checks: firewall listings as text (nft, iptables-save,
// ebtables), the UDP port listing, and the empty-scan causes from adapter
// facts given as records.
#include "core/scan_conditions.h"

#include <gtest/gtest.h>

namespace kelmora::core {
namespace {

TEST(ScanConditions, FindsRulesThatDropWhatAScanOrUpdateNeeds) {
    // Near misses stand beside the hits: TCP on the same port, 6900 which merely begins with 69,
    // accept rules, and another ether type. Hits also come as a set, as the service name tftp for
    // 69, and as a range, 62000-63000, that contains 62631.
    const std::string nft = R"(table inet filter {
	chain input {
		type filter hook input priority filter; policy accept;
		udp dport 69 drop
		tcp dport 69 drop
		udp dport { 53, 62631 } reject
		udp dport 6900 drop
		udp dport tftp counter drop
		udp dport 62000-63000 drop
		udp sport 69 accept
		udp dport 62630 accept
	}
}
table bridge filter {
	chain forward {
		ether type 0x8a90 drop
		ether type 0x0800 drop
	}
})";
    // Rules come back in listing order, without their indentation but otherwise unchanged.
    EXPECT_EQ(BlockingFirewallRules(nft),
              (std::vector<std::string>{"udp dport 69 drop", "udp dport { 53, 62631 } reject",
                                        "udp dport tftp counter drop", "udp dport 62000-63000 drop",
                                        "ether type 0x8a90 drop"}));
    // A port inside a multiport list counts, so 53,69 is a hit, while 6969 is not.
    const std::string iptables = R"(*filter
:INPUT ACCEPT [0:0]
-A INPUT -p udp -m udp --dport 62631 -j DROP
-A INPUT -p udp -m multiport --dports 53,69 -j REJECT --reject-with icmp-port-unreachable
-A INPUT -p udp -m udp --dport 6969 -j DROP
-A INPUT -p tcp -m tcp --dport 62631 -j DROP
-A INPUT -p udp -m udp --dport 62631 -j ACCEPT
COMMIT)";
    EXPECT_EQ(BlockingFirewallRules(iptables),
              (std::vector<std::string>{
                  "-A INPUT -p udp -m udp --dport 62631 -j DROP",
                  "-A INPUT -p udp -m multiport --dports 53,69 -j REJECT --reject-with "
                  "icmp-port-unreachable"}));
    // The ether type is written in upper case here and in lower case in the nft listing; both must
    // match. The chain's header line is not a rule.
    EXPECT_EQ(BlockingFirewallRules("Bridge chain: FORWARD, entries: 1, policy: ACCEPT\n"
                                    "-p 0x8A90 -j DROP\n-p IPv4 -j DROP\n"),
              (std::vector<std::string>{"-p 0x8A90 -j DROP"}));
    EXPECT_TRUE(BlockingFirewallRules("").empty());
}

TEST(ScanConditions, UdpPortListingNamesTheSocketsOnThePort) {
    // The layout of /proc/net/udp, where ports are hexadecimal: F4A7 is 62631 and 0045 is 69. The
    // inode is the field after the timeout, 48213 in the first row. A socket bound to loopback
    // only, 0100007F, is listed as well.
    const std::string udp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode ref pointer drops\n"
        "  12: 00000000:F4A7 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000 "
        "       0 48213 2 0000000000000000 0\n"
        "  13: 0100007F:0045 00000000:0000 07 00000000:00000000 00:00000000 00000000     0 "
        "       0 9911 2 0000000000000000 0\n";
    EXPECT_EQ(UdpPortInodes(udp, 62631), (std::vector<uint64_t>{48213}));
    EXPECT_EQ(UdpPortInodes(udp, 69), (std::vector<uint64_t>{9911}));
    EXPECT_TRUE(UdpPortInodes(udp, 62630).empty());
}

// An adapter with nothing wrong, so each case below shows only the causes of what it changes.
AdapterFacts Wired() {
    AdapterFacts a;
    a.name = "eth1";
    a.found = a.up = true;
    a.carrier = true;
    a.addresses = {{0x0A000005, 0xFFFFFF00}};  // 10.0.0.5/24
    return a;
}

TEST(ScanConditions, EmptyScanCausesFromTheFacts) {
    // Each call starts from fresh conditions, so no change leaks into another case. The calls run
    // while the table is being built, before the loop checks anything.
    auto causes = [](auto change) {
        ScanConditions c;
        c.adapter = Wired();
        change(c);
        return EmptyScanCauses(c);
    };
    struct Case {
        const char* name;
        std::vector<std::string> causes;
        std::vector<std::string> expected;  // the start of each cause
    } cases[] = {
        {"all well", causes([](ScanConditions&) {}), {}},
        {"no carrier",
         causes([](ScanConditions& c) { c.adapter.carrier = false; }),
         {"eth1 has no carrier"}},
        {"down", causes([](ScanConditions& c) { c.adapter.up = false; }), {"eth1 is down"}},
        {"wireless",
         causes([](ScanConditions& c) { c.adapter.wireless = true; }),
         {"eth1 is a wireless adapter"}},
        {"other subnet",
         causes([](ScanConditions& c) {
             c.deviceNets = {{0xC0A80065, 0xFFFFFF00}, {0xC0A80066, 0xFFFFFF00}};
         }),
         {"eth1's address (10.0.0.5/24) is outside every subnet the devices answered from "
          "(192.168.0.0/24)"}},
        {"same subnet",
         causes([](ScanConditions& c) {
             c.deviceNets = {{0x0A000063, 0xFFFF0000}};
         }),
         {}},
        {"no address",
         causes([](ScanConditions& c) { c.adapter.addresses.clear(); }),
         {"eth1 has no IPv4 address"}},
        {"firewall",
         causes([](ScanConditions& c) {
             // Each listing's rule becomes a cause of its own, nft before iptables.
             c.nftRuleset = "udp dport 62631 drop\n";
             c.iptablesRules = "-A INPUT -p udp --dport 69 -j DROP\n";
         }),
         {"a firewall rule drops what the scan needs: udp dport 62631 drop",
          "a firewall rule drops what the scan needs: -A INPUT -p udp --dport 69 -j DROP"}},
        {"port held",
         causes([](ScanConditions& c) { c.answerPortHeldElsewhere = true; }),
         {"another program holds UDP port 62631"}},
        {"several",
         causes([](ScanConditions& c) {
             // One cause does not hide the next, and their order is fixed.
             c.adapter.carrier = false;
             c.adapter.wireless = true;
         }),
         {"eth1 has no carrier", "eth1 is a wireless adapter"}},
        {"no such adapter",
         causes([](ScanConditions& c) {
             // Only the name is set, yet one cause is expected: a missing adapter is not also
             // reported as down or without an address.
             c.adapter = AdapterFacts{};
             c.adapter.name = "eth9";
         }),
         {"there is no adapter named eth9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An unexpected extra cause fails here, and the loop below needs equal sizes to index both
        // lists.
        ASSERT_EQ(c.causes.size(), c.expected.size()) << testing::PrintToString(c.causes);
        // rfind from position 0 can match only at the start, so this is a prefix test that leaves
        // the rest of the message free.
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(c.causes[i].rfind(c.expected[i], 0), 0u) << c.causes[i];
    }
}

}  // namespace
}  // namespace kelmora::core
