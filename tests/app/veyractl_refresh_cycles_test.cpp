// veyractl's grouping of device reports into refreshes: a refresh ends where
// the next one starts (a MAC not above the one before), the tail heard before
// the first boundary is dropped, and Restart drops the refresh in progress.
#include "tools/veyractl/refresh_cycles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kelmora::devlink::DeviceReportTexts;
using kelmora::veyractl::RefreshCycles;

namespace {

std::vector<std::vector<std::string>> Feed(RefreshCycles& cycles,
                                           const std::vector<std::string>& macs) {
    for (const std::string& m : macs) {
        DeviceReportTexts r;
        const bool lost = m[0] == '-';
        r.mac = lost ? m.substr(1) : m;
        r.ip = "10.0.0." + r.mac.substr(r.mac.size() - 1);
        cycles.OnReport(r, lost);
    }
    std::vector<std::vector<std::string>> out;
    for (const auto& refresh : cycles.TakeCompleted()) {
        out.emplace_back();
        for (const auto& row : refresh)
            out.back().push_back(row.mac);
    }
    return out;
}

using Refreshes = std::vector<std::vector<std::string>>;

TEST(RefreshCycles, ARefreshIsKnownCompleteWhenTheNextOneStarts) {
    const std::string a = "02-00-00-00-00-01", b = "02-00-00-00-00-02", c = "02-00-00-00-00-03";
    struct Case {
        const char* name;
        std::vector<std::string> heard;
        Refreshes refreshes;
    } cases[] = {
        // Listening began inside a refresh: its tail (c) is dropped.
        {"tail dropped", {c, a, b, c, a}, {{a, b, c}}},
        {"not yet complete", {a, b, c, a, b}, {}},
        {"two complete", {a, b, c, a, b, c, a, b, c, a}, {{a, b, c}, {a, b, c}}},
        // One device: each report starts a refresh.
        {"one device", {b, b, b}, {{b}}},
        // A device lost (107) ends its row but still orders the refresh.
        {"lost device", {c, a, "-" + b, c, a}, {{a, c}}},
        // A device that appears between two others.
        {"new device", {a, c, a, b, c, a}, {{a, b, c}}},
    };
    for (const Case& t : cases) {
        RefreshCycles cycles;
        EXPECT_EQ(Feed(cycles, t.heard), t.refreshes) << t.name;
    }
}

TEST(RefreshCycles, RestartCountsOnlyRefreshesBegunAfterIt) {
    const std::string a = "02-00-00-00-00-01", b = "02-00-00-00-00-02";
    RefreshCycles cycles;
    EXPECT_EQ(Feed(cycles, {a, b, a}), Refreshes{});
    cycles.Restart();  // a send: the refresh holding "a" began before it
    EXPECT_EQ(Feed(cycles, {b}), Refreshes{});
    EXPECT_EQ(Feed(cycles, {a, b}), Refreshes{});
    EXPECT_EQ(Feed(cycles, {a}), (Refreshes{{a, b}}));
}

}  // namespace
