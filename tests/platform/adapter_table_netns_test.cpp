// The adapter table read inside a private network namespace, where the test
// sets the addresses itself.
#include "netns.h"
#include "platform/adapter_table.h"

#include <gtest/gtest.h>

using namespace kelmora::platform;
using kelmora::netns::NetnsPair;

// A labelled secondary address ("label eth0:1") belongs to its interface: it
// is one of that adapter's addresses, and no adapter of its own.
TEST(AdapterTableNetns, LabelledSecondaryAddressStaysWithItsInterface) {
    KELMORA_REQUIRE_ROOT();
    std::string error;
    auto net = NetnsPair::Create({.addressA = "10.9.0.1/24"}, &error);
    ASSERT_TRUE(net) << error;
    const std::string label = net->ifA() + ":1";
    ASSERT_TRUE(NetnsPair::Ip(net->nsA(),
                              {"addr", "add", "10.9.1.5/16", "dev", net->ifA(), "label", label}));
    std::vector<AdapterEntry> table;
    ASSERT_TRUE(NetnsPair::RunIn(net->nsA(), [&] { table = ReadAdapterTable(); }));

    EXPECT_FALSE(FindAdapter(table, BracedAdapterName(label)));
    auto entry = FindAdapter(table, BracedAdapterName(net->ifA()));
    ASSERT_TRUE(entry);
    const auto mac = net->macA();
    EXPECT_EQ(entry->hardwareAddress, std::vector<uint8_t>(mac.begin(), mac.end()));
    ASSERT_EQ(entry->addresses.size(), 2u);
    EXPECT_EQ(entry->addresses[0].ip, "10.9.0.1");
    EXPECT_EQ(entry->addresses[1].ip, "10.9.1.5");
    EXPECT_EQ(entry->addresses[1].mask, "255.255.0.0");
    // The window takes the last address as the PC address.
    EXPECT_EQ(LookupAdapter(table, entry->name)->ip, "10.9.1.5");
}
