// The facts' JSON form between the window and a sibling: the query and the
// reply survive the trip, times come back on the receiver's clock, and
// replies that are garbage or lack fields decode safely.
#include "core/rollout_facts.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

namespace kelmora::core {
namespace {

RolloutFacts Sample() {
    RolloutFacts f;
    f.scanning = true;
    f.nowSec = 5000;
    f.nextSeq = 42;
    RolloutDeviceFacts d;
    d.mac = "02-4B-4D-00-00-01";
    d.ip = "10.9.0.101";
    d.model = "KM-R8";
    d.version = "2.1.0.3";
    d.location = "Hall 1";
    d.ringRole = 2;
    d.ringNo = 1;
    d.ringOrder = 3;
    d.portALink = true;
    d.portBBlocking = true;
    d.heardSec = 4998.5;  // 1.5 s before the reply
    f.devices.push_back(d);
    RolloutTransfer t;
    t.seq = 41;
    t.client = "10.9.0.101";
    t.file = "fw/image.bin";
    t.ended = true;
    t.bytes = 512;
    t.total = 1500;
    t.blocks = 1;
    t.blockCount = 3;
    t.reason = "timed out at block 2 of 3";
    t.atSec = 4990;  // 10 s before the reply
    f.transfers.push_back(t);
    return f;
}

TEST(RolloutFacts, ReplyRoundTripsWithTimesOnTheReceiversClock) {
    const RolloutFacts sent = Sample();
    // The receiver's steady clock is elsewhere: ages carry over, not times.
    auto got = DecodeFacts(EncodeFacts(sent), 100.0);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->scanning);
    EXPECT_EQ(got->nextSeq, 42u);
    EXPECT_DOUBLE_EQ(got->nowSec, 100.0);
    ASSERT_EQ(got->devices.size(), 1u);
    const RolloutDeviceFacts& d = got->devices[0];
    EXPECT_EQ(d.mac, "02-4B-4D-00-00-01");
    EXPECT_EQ(d.ip, "10.9.0.101");
    EXPECT_EQ(d.model, "KM-R8");
    EXPECT_EQ(d.version, "2.1.0.3");
    EXPECT_EQ(d.location, "Hall 1");
    EXPECT_EQ(d.ringRole, 2u);
    EXPECT_EQ(d.ringNo, 1);
    EXPECT_EQ(d.ringOrder, 3);
    EXPECT_TRUE(d.portALink);
    EXPECT_FALSE(d.portBLink);
    EXPECT_FALSE(d.portABlocking);
    EXPECT_TRUE(d.portBBlocking);
    EXPECT_DOUBLE_EQ(d.heardSec, 98.5);
    ASSERT_EQ(got->transfers.size(), 1u);
    const RolloutTransfer& t = got->transfers[0];
    EXPECT_EQ(t.seq, 41u);
    EXPECT_EQ(t.client, "10.9.0.101");
    EXPECT_EQ(t.file, "fw/image.bin");
    EXPECT_TRUE(t.ended);
    EXPECT_FALSE(t.complete);
    EXPECT_EQ(t.bytes, 512u);
    EXPECT_EQ(t.total, 1500u);
    EXPECT_EQ(t.blocks, 1u);
    EXPECT_EQ(t.blockCount, 3u);
    EXPECT_EQ(t.reason, "timed out at block 2 of 3");
    EXPECT_DOUBLE_EQ(t.atSec, 90.0);
    EXPECT_FALSE(got->link.down);
}

// The scan's link: down since an age on the receiver's clock; a reply of an
// older window, without the field, reads as up.
TEST(RolloutFacts, LinkDownTravelsAsAnAge) {
    RolloutFacts sent = Sample();
    sent.link = {true, 4997};  // 3 s before the reply
    auto got = DecodeFacts(EncodeFacts(sent), 100.0);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->link.down);
    EXPECT_DOUBLE_EQ(got->link.sinceSec, 97.0);

    nlohmann::json old = nlohmann::json::parse(EncodeFacts(Sample()));
    old.erase("link_down");
    got = DecodeFacts(old.dump(), 100.0);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->link.down);
    // Down without an age: taken as down from now on.
    got = DecodeFacts(R"({"link_down":true})", 100.0);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->link.down);
    EXPECT_DOUBLE_EQ(got->link.sinceSec, 100.0);
}

TEST(RolloutFacts, QueryRoundTripsAndNeedsAReplyTitle) {
    RolloutFactsQuery q;
    q.replyTo = "veyractl-1234";
    q.macs = {"02-4B-4D-00-00-01", "02-4B-4D-00-00-02"};
    q.transfersSince = 1ull << 40;
    q.scanNow = true;
    auto got = DecodeFactsQuery(EncodeFactsQuery(q));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->replyTo, q.replyTo);
    EXPECT_EQ(got->macs, q.macs);
    EXPECT_EQ(got->transfersSince, q.transfersSince);
    EXPECT_TRUE(got->scanNow);

    EXPECT_FALSE(DecodeFactsQuery(R"({"macs":[]})"));
    EXPECT_FALSE(DecodeFactsQuery(R"({"reply_to":""})"));
    EXPECT_FALSE(DecodeFactsQuery(R"({"reply_to":7})"));
}

// Texts that are not UTF-8 (an 8-bit device text, a title in another code
// page) are replaced on the way out instead of ending the program.
TEST(RolloutFacts, TextsThatAreNotUtf8AreReplaced) {
    RolloutFactsQuery q;
    q.replyTo = "sibling\xB0";
    q.macs = {"\xFF"};
    auto query = DecodeFactsQuery(EncodeFactsQuery(q));
    ASSERT_TRUE(query);
    EXPECT_EQ(query->replyTo, "sibling\xEF\xBF\xBD");

    RolloutFacts f = Sample();
    f.devices[0].location = "Halle \xC4";  // Latin-1
    auto facts = DecodeFacts(EncodeFacts(f), 0);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->devices[0].location, "Halle \xEF\xBF\xBD");
}

TEST(RolloutFacts, GarbageDoesNotDecode) {
    for (const char* text : {"", "not json", "[1,2]", "\"text\"", "{\"scanning\":", "null"}) {
        EXPECT_FALSE(DecodeFacts(text, 0)) << text;
        EXPECT_FALSE(DecodeFactsQuery(text)) << text;
    }
}

// A field that is missing, of the wrong type or out of its range keeps its
// default; a record is kept as long as it says whose it is.
TEST(RolloutFacts, MissingAndWrongFieldsKeepTheirDefaults) {
    struct Case {
        const char* what;
        nlohmann::json reply;
        std::function<void(const RolloutFacts&)> check;
    } cases[] = {
        {"empty object", nlohmann::json::object(),
         [](const RolloutFacts& f) {
             EXPECT_FALSE(f.scanning);
             EXPECT_TRUE(f.devices.empty());
             EXPECT_TRUE(f.transfers.empty());
             EXPECT_EQ(f.nextSeq, 0u);
         }},
        {"device without a MAC is dropped",
         {{"devices", {{{"ip", "10.0.0.1"}}, 5, "x"}}},
         [](const RolloutFacts& f) { EXPECT_TRUE(f.devices.empty()); }},
        {"wrong types",
         {{"scanning", 1},
          {"next_seq", "7"},
          {"devices", {{{"mac", "M"}, {"ip", 4}, {"ring_no", "2"}, {"a_link", "true"}}}}},
         [](const RolloutFacts& f) {
             EXPECT_FALSE(f.scanning);
             EXPECT_EQ(f.nextSeq, 0u);
             ASSERT_EQ(f.devices.size(), 1u);
             EXPECT_EQ(f.devices[0].ip, "");
             EXPECT_EQ(f.devices[0].ringNo, 0);
             EXPECT_FALSE(f.devices[0].portALink);
         }},
        {"numbers out of range",
         {{"next_seq", -1},
          {"devices",
           {{{"mac", "M"}, {"ring_role", -1}, {"ring_no", 1e12}, {"ring_order", 4294967296LL}}}},
          {"transfers", {{{"seq", -5}, {"blocks", 4294967296LL}, {"bytes", -1}}}}},
         [](const RolloutFacts& f) {
             EXPECT_EQ(f.nextSeq, 0u);
             ASSERT_EQ(f.devices.size(), 1u);
             EXPECT_EQ(f.devices[0].ringRole, 0u);
             EXPECT_EQ(f.devices[0].ringNo, 0);
             EXPECT_EQ(f.devices[0].ringOrder, 0);
             ASSERT_EQ(f.transfers.size(), 1u);
             EXPECT_EQ(f.transfers[0].seq, 0u);
             EXPECT_EQ(f.transfers[0].blocks, 0u);
             EXPECT_EQ(f.transfers[0].bytes, 0u);
         }},
        // Without an age nothing says the device was heard lately: the
        // clock's start, never newer than what a follower waits for.
        {"ages missing, wrong or negative",
         {{"devices", {{{"mac", "A"}}, {{"mac", "B"}, {"age", "1"}}, {{"mac", "C"}, {"age", -3}}}},
          {"transfers", {{{"seq", 1}}}}},
         [](const RolloutFacts& f) {
             ASSERT_EQ(f.devices.size(), 3u);
             EXPECT_EQ(f.devices[0].heardSec, 0);
             EXPECT_EQ(f.devices[1].heardSec, 0);
             EXPECT_EQ(f.devices[2].heardSec, 700);  // heard now, not in the future
             ASSERT_EQ(f.transfers.size(), 1u);
             EXPECT_EQ(f.transfers[0].atSec, 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto f = DecodeFacts(c.reply.dump(), 700);
        ASSERT_TRUE(f);
        c.check(*f);
    }
}

}  // namespace
}  // namespace kelmora::core
