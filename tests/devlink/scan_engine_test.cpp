// Engine behaviour that needs no network: stop handshake without a thread,
// session preconditions, the filter text and the auto-stop decision.
#include "devlink/scan_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace kelmora::devlink;

namespace {

TEST(ScanFilterText, LowerCaseMacAndEtherType) {
    const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    EXPECT_EQ(ScanFilterText(mac), "not ether src 00-1a-2b-3c-4d-5e and ether proto 0x8a90");
}

TEST(AutoStopDue, MoreWholeSecondsThanTheStopTime) {
    struct Case {
        bool on;
        int stopTime;
        int64_t start, now;
        bool due;
    } cases[] = {
        {true, 20, 1000, 1018, false}, {true, 20, 1000, 1020, false},
        {true, 20, 1000, 1021, true},  {false, 20, 1000, 5000, false},
        {true, 0, 1000, 1001, true},   {true, 5, 1000, 1006, true},  // a file value under 20
        {true, 20, 1000, 990, false},                                // clock set back
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AutoStopDue(c.on, c.stopTime, c.start, c.now), c.due)
            << c.on << " " << c.stopTime << " " << c.now - c.start;
    }
}

TEST(OpenScanSession, StopPendingReturnsAtOnceAndLeavesTheProbeAlone) {
    g_pAdapter = "lo";
    g_probeFrame[0] = 0xAB;
    g_bStop = 1;
    EXPECT_EQ(OpenScanSession(0), kErrStopOrNoAdapter);
    EXPECT_EQ(g_probeFrame[0], 0xAB);
    EXPECT_EQ(g_hCapture, nullptr);
    g_bStop = 0;
    g_pAdapter.clear();
}

TEST(OpenScanSession, NoAdapterReturnsMinusOneWithTheLockFree) {
    g_pAdapter.clear();
    EXPECT_EQ(OpenScanSession(0), kErrStopOrNoAdapter);
    bool free = false;
    std::thread([&] {
        free = g_csScan.try_lock();
        if (free) {
            g_csScan.unlock();
        }
    }).join();
    EXPECT_TRUE(free);
}

TEST(DeleteScanStopSession, WithoutAThreadResetsTheFlagSoLaterScansWork) {
    std::vector<std::string> diagnostics;
    SetDiagnosticSink([&](std::string_view t) { diagnostics.emplace_back(t); });
    ASSERT_FALSE(ReceiveThreadRunning());
    EXPECT_EQ(DeleteScanStopSession(), 0);
    EXPECT_EQ(g_bStop.load(), 0);
    // A stuck flag would make every later open and probe report a pending stop.
    EXPECT_EQ(SendProbe(), kErrSend);  // no session: a send failure, not -1
    g_pAdapter = "kelmora-no-such-if";
    EXPECT_EQ(OpenScanSession(0), kErrOpen);
    g_pAdapter.clear();
    EXPECT_EQ(DeleteScanStopSession(), 0);  // and again
    EXPECT_EQ(g_bStop.load(), 0);
    ASSERT_FALSE(diagnostics.empty());
    EXPECT_EQ(diagnostics.back(), "DeleteHandle(): g_bStop: 0, g_hTread: 0");
    SetDiagnosticSink({});
}

TEST(SendStatusPoll, WithoutASessionSendsNothing) {
    SetManagerIpText("10.0.0.1");
    SendStatusPoll();  // must not touch a null capture
    EXPECT_EQ(g_hCapture, nullptr);
}

}  // namespace
