// The platform pieces the listener builds on: the interface list and the
// address-change wait (without changing any address of this machine).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/address_watch.h"
#include "platform/ipv4_interfaces.h"

namespace kelmora::platform {
namespace {

TEST(Ipv4Interfaces, ListsLoopbackAsUp) {
    bool found = false;
    for (const auto& a : ListIpv4InterfaceAddresses()) {
        if (a.address != inet_addr("127.0.0.1"))
            continue;
        found = true;
        EXPECT_TRUE(a.up);
        EXPECT_TRUE(a.loopback);
        EXPECT_FALSE(a.pointToPoint);
        EXPECT_EQ(a.netmask, inet_addr("255.0.0.0"));
    }
    EXPECT_TRUE(found);
}

TEST(AddressWatch, TimesOutOrWakesWithoutAChange) {
    AddressWatch watch;
    ASSERT_TRUE(watch.ok()) << watch.error();
    int wake = ::eventfd(0, EFD_CLOEXEC);
    EXPECT_EQ(watch.Wait(50, wake), AddressWatch::Result::TimedOut);
    uint64_t one = 1;
    ASSERT_EQ(::write(wake, &one, sizeof one), 8);
    EXPECT_EQ(watch.Wait(5000, wake), AddressWatch::Result::Woken);
    ::close(wake);
}

}  // namespace
}  // namespace kelmora::platform
