// The refresh's device events as a sequence of row writes.
#include "core/device_events.h"

#include <gtest/gtest.h>

namespace kelmora::core {
namespace {

// The steps share one tracker and one MAC, so each result depends on the steps before it and their
// order cannot be changed freely. The last row comes after a deletion: the tracker must remember
// the device and report "back", not "first_seen" again.
TEST(DeviceEvents, FirstSeenLateLostBackAndReaddressed) {
    DeviceEventTracker t;
    struct Step {
        RowWrite write;
        const char* ip;
        const char* expect;  // the event's type, "" for none
    } steps[] = {
        {RowWrite::kInserted, "10.0.0.1", "first_seen"},
        {RowWrite::kRefreshed, "10.0.0.1", ""},
        {RowWrite::kLate, "10.0.0.1", "late"},
        {RowWrite::kLate, "10.0.0.1", ""},  // once per silence
        {RowWrite::kRefreshed, "10.0.0.1", "back"},
        {RowWrite::kRefreshed, "10.0.0.7", "address_changed"},
        {RowWrite::kLate, "10.0.0.7", "late"},
        {RowWrite::kDeleted, "10.0.0.7", "lost"},
        {RowWrite::kInserted, "10.0.0.7", "back"},  // seen before in this run
    };
    for (const Step& s : steps) {
        // A new list for each step, so its size shows what this one write brought about.
        std::vector<JournalEntry> out;
        t.OnRow(s.write, "02-4B-4D-00-00-01", s.ip, "KM-R8", "eth1", &out);
        if (*s.expect == 0) {
            EXPECT_TRUE(out.empty()) << s.ip;
            // Without this, an expected silence would run into the check for exactly one entry.
            continue;
        }
        ASSERT_EQ(out.size(), 1u) << s.expect;
        EXPECT_EQ(EventInfo(out[0].event).type, std::string(s.expect));
        EXPECT_EQ(out[0].device, "02-4B-4D-00-00-01");
    }
}

}  // namespace
}  // namespace kelmora::core

namespace kelmora::core {
namespace {

// Turns each entry into "type:result:device", so that one comparison covers the number of events,
// their order and their main fields.
std::vector<std::string> Types(const std::vector<JournalEntry>& out) {
    std::vector<std::string> t;
    for (const JournalEntry& e : out)
        t.push_back(std::string(EventInfo(e.event).type) + ":" + e.result + ":" + e.device);
    return t;
}

// Each refresh hands over the complete current state, and the tracker compares it with the one
// before. The first step lists holder 02 before 01, yet the event names 01, and swapping the two
// brings no event. A changed set of holders is reported as found again, without a cleared event in
// between.
TEST(DeviceEvents, DuplicatesFoundChangedAndCleared) {
    DuplicateEventTracker t;
    struct Step {
        std::vector<HeldAddress> now;
        std::vector<std::string> expect;
    } steps[] = {
        {{}, {}},
        {{{"10.0.0.5", {"02-00-00-00-00-02", "02-00-00-00-00-01"}}},
         {"duplicate_found:seen:02-00-00-00-00-01"}},
        {{{"10.0.0.5", {"02-00-00-00-00-01", "02-00-00-00-00-02"}}}, {}},  // same holders
        {{{"10.0.0.5", {"02-00-00-00-00-01", "02-00-00-00-00-03"}}},       // another one
         {"duplicate_found:seen:02-00-00-00-00-01"}},
        {{}, {"duplicate_cleared:seen:02-00-00-00-00-01"}},
    };
    for (const Step& s : steps) {
        std::vector<JournalEntry> out;
        t.OnRefresh(s.now, "eth1", &out);
        EXPECT_EQ(Types(out), s.expect);
    }
}

// Only a change of state brings an event, with one exception: a ring first seen open is reported
// at once. In the last step Ring 01 is no longer listed, and as it was closed before, its absence
// says nothing.
TEST(DeviceEvents, RingsOpenAndCloseAgain) {
    RingEventTracker t;
    const std::vector<std::string> members = {"02-00-00-00-00-01", "02-00-00-00-00-02"};
    struct Step {
        std::vector<RingStateSeen> now;
        std::vector<std::string> expect;
    } steps[] = {
        {{{"Ring 01", false, "closed", members}}, {}},  // closed from the start: nothing
        {{{"Ring 01", true, "BROKEN", members}}, {"ring_open:seen:02-00-00-00-00-01"}},
        {{{"Ring 01", true, "BROKEN", members}}, {}},
        {{{"Ring 01", false, "closed", members}}, {"ring_closed:seen:02-00-00-00-00-01"}},
        {{{"Ring 02", true, "BROKEN", members}},
         {"ring_open:seen:02-00-00-00-00-01"}},  // first seen open
    };
    for (const Step& s : steps) {
        std::vector<JournalEntry> out;
        t.OnRefresh(s.now, "eth1", &out);
        EXPECT_EQ(Types(out), s.expect);
    }
}

// The follow-up waits for at most four refreshes. One row with the old address is enough to make
// the final result "not_taken", even if the device then disappears; "not_seen" needs four
// refreshes without any row.
TEST(DeviceEvents, IpSettingTakenNotTakenOrNotSeen) {
    const SeenAddresses wanted{"10.0.0.9", "255.255.255.0", "10.0.0.1"};
    const SeenAddresses other{"10.0.0.4", "255.255.255.0", "10.0.0.1"};
    struct Case {
        const char* name;
        std::vector<std::optional<SeenAddresses>> rows;  // what each refresh shows
        const char* result;                              // "" while awaited
        size_t atRefresh;
    } cases[] = {
        {"taken at once", {wanted}, "taken", 1},
        {"taken late", {other, other, wanted}, "taken", 3},
        {"never taken", {other, other, other, other}, "not_taken", 4},
        {"gone after an old row",
         {other, std::nullopt, std::nullopt, std::nullopt},
         "not_taken",
         4},
        {"never seen", {std::nullopt, std::nullopt, std::nullopt, std::nullopt}, "not_seen", 4},
    };
    for (const Case& c : cases) {
        IpSetFollowUp f(4);
        f.Expect("02-00-00-00-00-01", wanted, 302, "eth1");
        std::vector<JournalEntry> out;
        size_t at = 0;
        // The loop stops at the first entry, so the counter holds the refresh that brought the
        // result. A verdict given too early or too late fails on it.
        for (size_t i = 0; i < c.rows.size() && out.empty(); ++i) {
            // The follow-up asks for the device's row through this callback; an empty optional
            // means that the refresh did not show the device.
            f.OnRefresh([&](const std::string&) { return c.rows[i]; }, &out);
            at = i + 1;
        }
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(out[0].result, c.result) << c.name;
        EXPECT_EQ(at, c.atRefresh) << c.name;
        // The number given to Expect must come back in the entry, which ties the result to the
        // setting it belongs to.
        EXPECT_EQ(out[0].details["path"], 302) << c.name;
        // Once the result is out, nothing may still be awaited, or later refreshes would report
        // the same setting again.
        EXPECT_TRUE(f.empty()) << c.name;
    }
}

}  // namespace
}  // namespace kelmora::core
