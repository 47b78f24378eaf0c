// The refresh's device events as a sequence of row writes.
#include "core/device_events.h"

#include <gtest/gtest.h>

namespace kelmora::core {
namespace {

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
        std::vector<JournalEntry> out;
        t.OnRow(s.write, "02-4B-4D-00-00-01", s.ip, "KM-R8", "eth1", &out);
        if (*s.expect == 0) {
            EXPECT_TRUE(out.empty()) << s.ip;
            continue;
        }
        ASSERT_EQ(out.size(), 1u) << s.expect;
        EXPECT_EQ(EventInfo(out[0].event).type, std::string(s.expect));
        EXPECT_EQ(out[0].device, "02-4B-4D-00-00-01");
    }
}

}  // namespace
}  // namespace kelmora::core
