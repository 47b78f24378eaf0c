// The ring picture's model from list rows: grouping by ring, order, master,
// link states, the open point and broken links, devices apart.
#include "app/ring_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelmora::app {
namespace {

// Makes a list row from a two-digit ending used in both addresses: "01" gives 02-4B-4D-00-00-01
// and 192.168.10.01. sRing is the text with role and ports, while ring and order are the list's
// separate number columns.
RingRowInput Row(const std::string& macEnd, const std::string& sRing, const std::string& ring,
                 const std::string& order, const std::string& state = "SUCCESS") {
    return {"02-4B-4D-00-00-" + macEnd, "192.168.10." + macEnd, "KM-R8", sRing, ring, order, state};
}

// Reads role, port numbers, link states and the optional blocking flags from one cell, then checks
// that near misses give no result at all.
TEST(ParseRingText, ReadsTheListsRingForms) {
    struct Case {
        const char* text;
        bool master;
        unsigned a, b;
        bool upA, upB;
        // The third value matters: flags that are not listed must stay different from flags that
        // say "not blocking".
        int blockA, blockB;  // -1 not shown, 0 NB, 1 B
    };
    const Case cases[] = {
        {"M(3,4)(On,Off)(B,NB)", true, 3, 4, true, false, 1, 0},
        {"S(15,16)(Off,On)(NB,B)", false, 15, 16, false, true, 0, 1},
        {"S(1,2)(On,On)", false, 1, 2, true, true, -1, -1},
        {"M(256,1)(Off,Off)", true, 256, 1, false, false, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = ParseRingText(c.text);
        // Stops here on a failed parse, because the lines below dereference r.
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->master, c.master);
        EXPECT_EQ(r->portA.number, c.a);
        EXPECT_EQ(r->portB.number, c.b);
        EXPECT_EQ(r->portA.linkUp, c.upA);
        EXPECT_EQ(r->portB.linkUp, c.upB);
        // Turns the optional into the table's numbers: absent is -1, false is 0 and true is 1.
        auto flag = [](const std::optional<bool>& f) { return f ? (*f ? 1 : 0) : -1; };
        EXPECT_EQ(flag(r->portA.blocking), c.blockA);
        EXPECT_EQ(flag(r->portB.blocking), c.blockB);
    }
    // Each text past the first two differs from a good one in one place: an unknown role, a link
    // word other than On or Off, one flag instead of two, a trailing letter, a missing port
    // number, a missing bracket. A partly readable cell is refused whole.
    for (const char* text : {"Disable", "", "X(1,2)(On,On)", "M(1,2)(On,Up)", "M(1,2)(On,On)(B)",
                             "M(1,2)(On,On)(B,NB)x", "M(,2)(On,On)", "M(1,2)(On,On"})
        EXPECT_FALSE(ParseRingText(text).has_value()) << text;
}

// The first 15 characters, "02-4B-4D-00-00-", are the same for every row, so substr(15) leaves the
// two digits given to Row.
std::vector<std::string> Macs(const RingDrawing& ring) {
    std::vector<std::string> out;
    for (const auto& s : ring.switches)
        out.push_back(s.mac.substr(15));
    return out;
}

// Entry i is the link from switch i to the next one; in a ring the last entry leads back to switch
// 0.
std::vector<LinkState> States(const RingDrawing& ring) {
    std::vector<LinkState> out;
    for (const auto& l : ring.links)
        out.push_back(l.state);
    return out;
}

using L = LinkState;
using V = std::vector<std::string>;

// One fleet with its expected picture. order, links, health and summaries hold one entry per ring
// and must be equally long: the test compares only the size of order before it indexes the others.
struct RingCase {
    const char* name;
    std::vector<RingRowInput> rows;
    // Per ring: switch MAC ends in drawing order, link states, health, title.
    std::vector<V> order;
    // A ring of n switches has n links, so two switches have two. A single switch or an unknown
    // order has an empty list.
    std::vector<std::vector<LinkState>> links;
    std::vector<RingHealth> health;
    std::vector<std::string> summaries;
    // Devices in no ring, in the order of the rows.
    V apart;
};

TEST(LayoutRings, TableOfFleets) {
    // In the first fleet, port A of 01 blocks. Links run from port B to the next port A, so that
    // is the receiving end of 03 to 01, and the third link is the blocked one. In the third fleet,
    // port B of 11 blocks, which makes it the first link; 20 reports its port B off while 21
    // reports port A on, and one end is enough for "down". Its rings come out by number although
    // ring 02 is listed first.
    const RingCase cases[] = {
        {"whole ring: listed out of order, the master's port A blocks",
         {Row("03", "S(7,8)(On,On)(NB,NB)", "01", "03"),
          Row("01", "M(15,16)(On,On)(B,NB)", "01", "01"),
          Row("02", "S(7,8)(On,On)(NB,NB)", "01", "02")},
         {{"01", "02", "03"}},
         {{L::kForwarding, L::kForwarding, L::kBlocked}},
         {RingHealth::kClosedOpenAt},
         {"closed, open point at port 15 of KM-R8 192.168.10.01"},
         {}},
        {"broken ring: the link between 02 and 03 is down at both ends",
         {Row("01", "M(15,16)(On,On)(NB,NB)", "01", "01"),
          Row("02", "S(7,8)(On,Off)(NB,NB)", "01", "02"),
          Row("03", "S(7,8)(Off,On)(NB,NB)", "01", "03", "FAIELD")},
         {{"01", "02", "03"}},
         {{L::kForwarding, L::kDown, L::kForwarding}},
         {RingHealth::kBroken},
         {"BROKEN: link down between port 8 of KM-R8 192.168.10.02 and port 7 of KM-R8 "
          "192.168.10.03"},
         {}},
        {"two rings, a disabled device and a UDP device apart; a link down at one end only",
         {Row("21", "S(1,2)(On,On)(NB,NB)", "02", "02"), Row("09", "Disable", "-", "-"),
          Row("11", "M(1,2)(On,On)(NB,B)", "01", "01"),
          Row("20", "M(1,2)(On,Off)(NB,NB)", "02", "01"),
          Row("12", "S(1,2)(On,On)(NB,NB)", "01", "02"), Row("30", "", "", "")},
         {{"11", "12"}, {"20", "21"}},
         {{L::kBlocked, L::kForwarding}, {L::kDown, L::kForwarding}},
         {RingHealth::kClosedOpenAt, RingHealth::kBroken},
         {"closed, open point at port 2 of KM-R8 192.168.10.11",
          "BROKEN: link down between port 2 of KM-R8 192.168.10.20 and port 1 of KM-R8 "
          "192.168.10.21"},
         {"09", "30"}},
        {"no B flags, no master: closed with the blocking not shown",
         {Row("01", "S(1,2)(On,On)", "03", "01"), Row("02", "S(1,2)(On,On)", "03", "02")},
         {{"01", "02"}},
         {{L::kForwarding, L::kForwarding}},
         {RingHealth::kClosed},
         {"closed (blocking ports not listed: turn on Bad Packet); no master"},
         {}},
        {"flags shown and nothing blocks: a loop",
         {Row("01", "M(1,2)(On,On)(NB,NB)", "01", "01"),
          Row("02", "S(1,2)(On,On)(NB,NB)", "01", "02")},
         {{"01", "02"}},
         {{L::kForwarding, L::kForwarding}},
         {RingHealth::kNoOpenPoint},
         {"every link forwards and no port blocks: a loop"},
         {}},
        {"ordering off: one group in list order, no links",
         {Row("02", "S(1,2)(On,On)(NB,NB)", "-", "-"), Row("01", "M(1,2)(On,On)(B,NB)", "-", "-")},
         {{"02", "01"}},
         {{}},
         {RingHealth::kOrderUnknown},
         {"order not listed: turn on Ordering to see the links"},
         {}},
        {"a switch alone, and two masters in another ring",
         {Row("01", "M(1,2)(On,On)(NB,NB)", "05", "01"),
          Row("02", "M(1,2)(On,On)(B,NB)", "06", "01"),
          Row("03", "M(1,2)(On,On)(NB,NB)", "06", "02")},
         {{"01"}, {"02", "03"}},
         {{}, {L::kForwarding, L::kBlocked}},
         {RingHealth::kSingle, RingHealth::kClosedOpenAt},
         {"one switch", "closed, open point at port 1 of KM-R8 192.168.10.02; 2 masters"},
         {}},
    };
    for (const RingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RingPicture p = LayoutRings(c.rows);
        // A wrong number of rings ends the test here, before the loop would index past the
        // expected lists.
        ASSERT_EQ(p.rings.size(), c.order.size());
        for (size_t i = 0; i < p.rings.size(); ++i) {
            EXPECT_EQ(Macs(p.rings[i]), c.order[i]);
            EXPECT_EQ(States(p.rings[i]), c.links[i]);
            EXPECT_EQ(p.rings[i].health, c.health[i]);
            // The summary is compared whole, so a change of wording in RingSummary has to be made
            // in the table too.
            EXPECT_EQ(RingSummary(p.rings[i]), c.summaries[i]);
        }
        V apart;
        for (const auto& a : p.apart)
            apart.push_back(a.mac.substr(15));
        // Order counts in this comparison: 09 comes before 30 because it is listed first.
        EXPECT_EQ(apart, c.apart);
    }
}

// Looks at one broken ring in detail, at the link ends and marks that the table above does not
// compare.
TEST(LayoutRings, LinksJoinPortBToTheNextPortAAndKeepLateAndMasterMarks) {
    // The state text on 02 is what marks it late; the other two take Row's default. The ring has
    // both a link that is down and a blocking port, so it shows which of them decides.
    const RingPicture p = LayoutRings({Row("01", "M(15,16)(On,On)(B,NB)", "01", "01"),
                                       Row("02", "S(7,8)(On,Off)(NB,NB)", "01", "02", "FAIELD"),
                                       Row("03", "S(5,6)(Off,On)(NB,NB)", "01", "03")});
    ASSERT_EQ(p.rings.size(), 1u);
    const RingDrawing& r = p.rings[0];
    EXPECT_EQ(RingTitle(r), "Ring 01");
    // The flags are in the rows, so "nothing blocks" could be told from "not listed".
    EXPECT_TRUE(p.blockingShown);
    EXPECT_TRUE(r.switches[0].master);
    EXPECT_FALSE(r.switches[1].master);
    EXPECT_TRUE(r.switches[1].late);
    EXPECT_FALSE(r.switches[0].late);
    // Must hold before the links are read by index.
    ASSERT_EQ(r.links.size(), 3u);
    // 01 port 16 -> 02 port 7; 02 port 8 -> 03 port 5; 03 port 6 -> 01 port 15.
    EXPECT_EQ(r.links[1].from, 1u);
    EXPECT_EQ(r.links[1].to, 2u);
    EXPECT_EQ(r.links[2].from, 2u);
    // The last switch links back to the first, which closes the ring.
    EXPECT_EQ(r.links[2].to, 0u);
    // The flag belongs to port 15 of 01, the arriving end. The leaving end, port 6 of 03, is
    // listed as NB.
    EXPECT_TRUE(r.links[2].toBlocks);
    EXPECT_FALSE(r.links[2].fromBlocks);
    // The down link wins over the blocking flag on the same link.
    EXPECT_EQ(r.links[1].state, LinkState::kDown);
    EXPECT_EQ(r.links[2].state, LinkState::kBlocked);
    // One link that is down makes the whole ring broken, even though the blocked link alone would
    // give a closed ring with an open point.
    EXPECT_EQ(r.health, RingHealth::kBroken);
    // With "-" in the ring column there is still a group to draw, and its title says that the
    // number is unknown instead of printing the dash.
    EXPECT_EQ(RingTitle(LayoutRings({Row("01", "S(1,2)(On,On)", "-", "-")}).rings[0]),
              "Ring (number not listed)");
}

}  // namespace
}  // namespace kelmora::app
