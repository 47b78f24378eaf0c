/*
 * Tests adapter lookup on a table built by hand, the conversion between interface and braced
 * names, and the table read from the running system. The hand-built rows fix the rules for
 * choosing an address and a gateway without depending on the machine. The system test relies only
 * on loopback, which has a known address.
 */
#include "platform/adapter_table.h"

#include <gtest/gtest.h>

using namespace kelmora::platform;

TEST(AdapterTable, LookupTakesTheLastAddressAndMarksAMissingGateway) {
    std::vector<AdapterEntry> table(2);
    table[0].name = "{eth0}";
    table[0].description = "eth0";
    table[0].hardwareAddress = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    table[0].addresses = {{"10.0.0.5", "255.0.0.0"}, {"192.168.1.7", "255.255.255.0"}};
    table[0].gateway = "192.168.1.1";
    table[1].name = "{eth1}";
    table[1].addresses = {{"0.0.0.0", "0.0.0.0"}};

    auto a = LookupAdapter(table, "{eth0}");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->ip, "192.168.1.7");
    EXPECT_EQ(a->mask, "255.255.255.0");
    EXPECT_EQ(a->gateway, "192.168.1.1");
    EXPECT_TRUE(a->hasGateway);
    EXPECT_EQ(a->hardwareAddress, table[0].hardwareAddress);

    // This row's gateway was never set, so lookup supplies the text "N/A" and clears the flag.
    auto b = LookupAdapter(table, "{eth1}");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->gateway, "N/A");
    EXPECT_FALSE(b->hasGateway);

    // Names compare exactly: no braces, other case or a prefix do not match.
    for (const char* miss : {"eth0", "{ETH0}", "{eth}", ""})
        EXPECT_FALSE(LookupAdapter(table, miss)) << miss;
}

TEST(AdapterTable, BracedNamesRoundTrip) {
    EXPECT_EQ(BracedAdapterName("veth7"), "{veth7}");
    EXPECT_EQ(InterfaceOfAdapterName("{veth7}"), "veth7");
    EXPECT_FALSE(InterfaceOfAdapterName("veth7"));
    EXPECT_FALSE(InterfaceOfAdapterName("{}"));
}

TEST(AdapterTable, SystemTableListsLoopbackWithItsAddress) {
    auto table = ReadAdapterTable();
    auto lo = FindAdapter(table, "{lo}");
    ASSERT_TRUE(lo) << "the loopback interface is always there";
    ASSERT_FALSE(lo->addresses.empty());
    EXPECT_EQ(lo->addresses.front().ip, "127.0.0.1");
    EXPECT_EQ(lo->addresses.front().mask, "255.0.0.0");
}
