// veyra-netconfig's own checks of its arguments: what it accepts and the
// table of what it refuses before anything runs.
#include "tools/veyra-netconfig/netconfig_request.h"

#include <gtest/gtest.h>

using namespace kelmora::netconfig;

// Calls ParseRequest directly with argument vectors, so no process runs and no interface is
// touched. The first test reads the parsed fields back from accepted requests, including the
// narrow subnets where the usual host rules do not fit. The table below it runs one test per row,
// and a row passes only if the request is refused and the reason holds the expected words. That
// second check keeps a row from passing when a different rule refused it.
TEST(NetconfigRequest, AcceptsAnInterfaceAndThreeDottedAddresses) {
    std::string error;
    auto r = ParseRequest({"eth0", "192.168.0.10", "255.255.255.0", "192.168.0.1"}, &error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->interface, "eth0");
    EXPECT_EQ(r->address, 0xC0A8000Au);
    EXPECT_EQ(r->prefix, 24);
    EXPECT_EQ(r->gateway, 0xC0A80001u);

    // With a /32 mask the address equals both the network and the broadcast address of its subnet,
    // so those two refusals must not apply here. The dot in the interface name is allowed, unlike
    // the slash in the table below.
    r = ParseRequest({"enp3s0.100", "10.0.0.2", "255.255.255.255", "0.0.0.0"}, &error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->prefix, 32);
    EXPECT_EQ(r->gateway, 0u);  // no default route

    // A /31 has no network or broadcast address: both ends are hosts.
    r = ParseRequest({"eth0", "10.0.0.0", "255.255.255.254", "10.0.0.1"}, &error);
    ASSERT_TRUE(r) << error;
}

// The name becomes part of the gtest test name, so it must be unique in the table and use only
// letters, digits and underscores.
struct Refusal {
    const char* name;
    std::vector<std::string> args;
    const char* because;  // a word of the helper's reason
    // gtest finds this through the argument's type and prints the row's name; without it a failure
    // would show the struct as raw bytes.
    friend void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }
};

class NetconfigRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(NetconfigRefusal, IsRefused) {
    std::string error;
    EXPECT_FALSE(ParseRequest(GetParam().args, &error));
    EXPECT_NE(error.find(GetParam().because), std::string::npos) << error;
}

// To test one rule, a row has to get past the checks that come before it. The limited broadcast
// row uses a /32 mask, for example, and the host route row has a valid gateway address that fails
// only because a /32 subnet holds nothing but 10.0.0.2. The long name has 16 letters, one more
// than Linux allows.
INSTANTIATE_TEST_SUITE_P(
    Table, NetconfigRefusal,
    ::testing::Values(
        Refusal{"slash_in_name", {"eth0/../x", "10.0.0.2", "255.0.0.0", "0.0.0.0"}, "interface"},
        Refusal{
            "name_too_long", {"abcdefghijklmnop", "10.0.0.2", "255.0.0.0", "0.0.0.0"}, "interface"},
        Refusal{"blank_in_name", {"eth 0", "10.0.0.2", "255.0.0.0", "0.0.0.0"}, "interface"},
        Refusal{"four_dots", {"eth0", "10.0.0.2.5", "255.0.0.0", "0.0.0.0"}, "address"},
        Refusal{"three_numbers", {"eth0", "10.0.2", "255.0.0.0", "0.0.0.0"}, "address"},
        Refusal{"octet_above_255", {"eth0", "10.0.0.256", "255.0.0.0", "0.0.0.0"}, "address"},
        Refusal{"trailing_text", {"eth0", "10.0.0.2 dev lo", "255.0.0.0", "0.0.0.0"}, "address"},
        Refusal{"non_contiguous_mask", {"eth0", "10.0.0.2", "255.0.255.0", "0.0.0.0"}, "mask"},
        Refusal{"empty_mask", {"eth0", "10.0.0.2", "0.0.0.0", "0.0.0.0"}, "mask"},
        Refusal{"gateway_not_an_address", {"eth0", "10.0.0.2", "255.0.0.0", "gw"}, "gateway"},
        Refusal{"zero_address", {"eth0", "0.0.0.0", "255.0.0.0", "0.0.0.0"}, "address"},
        // What cannot be a host's address, refused before anything changes.
        Refusal{"this_network", {"eth0", "0.1.2.3", "255.0.0.0", "0.0.0.0"}, "this host"},
        Refusal{"loopback", {"eth0", "127.0.0.5", "255.0.0.0", "0.0.0.0"}, "loopback"},
        Refusal{"multicast", {"eth0", "224.0.0.5", "255.255.255.0", "0.0.0.0"}, "multicast"},
        Refusal{"class_e", {"eth0", "240.0.0.1", "255.255.255.0", "0.0.0.0"}, "class E"},
        Refusal{"limited_broadcast",
                {"eth0", "255.255.255.255", "255.255.255.255", "0.0.0.0"},
                "broadcast"},
        Refusal{"network_address",
                {"eth0", "192.168.0.0", "255.255.255.0", "0.0.0.0"},
                "network address"},
        Refusal{"subnet_broadcast",
                {"eth0", "192.168.0.255", "255.255.255.0", "0.0.0.0"},
                "broadcast address"},
        // What cannot be a reachable gateway.
        Refusal{"gateway_is_the_address",
                {"eth0", "192.168.0.10", "255.255.255.0", "192.168.0.10"},
                "the address itself"},
        Refusal{"gateway_outside_the_subnet",
                {"eth0", "192.168.0.10", "255.255.255.0", "192.168.1.1"},
                "outside the subnet"},
        Refusal{"gateway_of_a_host_route",
                {"eth0", "10.0.0.2", "255.255.255.255", "10.0.0.1"},
                "outside the subnet"},
        Refusal{"gateway_is_the_subnet_broadcast",
                {"eth0", "192.168.0.10", "255.255.255.0", "192.168.0.255"},
                "broadcast address"},
        Refusal{"gateway_is_the_network_address",
                {"eth0", "192.168.0.10", "255.255.255.0", "192.168.0.0"},
                "network address"},
        Refusal{"option_as_name", {"--help", "10.0.0.2", "255.0.0.0", "0.0.0.0"}, "option"},
        Refusal{"option_as_address", {"eth0", "-10.0.0.2", "255.0.0.0", "0.0.0.0"}, "option"},
        Refusal{"too_few", {"eth0", "10.0.0.2", "255.0.0.0"}, "usage"},
        Refusal{"too_many", {"eth0", "10.0.0.2", "255.0.0.0", "0.0.0.0", "metric"}, "usage"}),
    [](const auto& info) { return std::string(info.param.name); });
