// veyra --check's reading of the firewall rules: which nft rule lines drop
// what a scan or a firmware update needs.
#include "app/preflight_check.h"

#include <gtest/gtest.h>

namespace kelmora::app {
namespace {

TEST(PreflightCheck, FindsRulesThatDropTftpOrDiscoveryPorts) {
    const std::string ruleset = R"(table inet filter {
	chain input {
		type filter hook input priority filter; policy accept;
		udp dport 69 drop
		tcp dport 69 drop
		udp dport { 53, 62631 } reject
		udp dport 6900 drop
		udp dport tftp counter drop
		udp sport 69 accept
		udp dport 62630 accept
	}
})";
    const auto found = BlockingFirewallRules(ruleset);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], "udp dport 69 drop");
    EXPECT_EQ(found[1], "udp dport { 53, 62631 } reject");
    EXPECT_EQ(found[2], "udp dport tftp counter drop");
    EXPECT_TRUE(BlockingFirewallRules("").empty());
}

}  // namespace
}  // namespace kelmora::app
