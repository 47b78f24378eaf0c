/*
 * Checks how a numeric code and a raw payload become a typed command: which codes are known, how
 * many bytes each needs, and what lands in the decoded record. The tests pass payloads through one
 * helper that gives the decoder a block of the payload's own size. The last test leaves the
 * decoder aside and checks the conversion from a network-order record to a host-order one.
 */
#include "app/copydata_commands.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <vector>

using namespace kelmora::app;
using Kind = DecodedCommand::Kind;

namespace {

// Payloads live in exactly-sized heap blocks, so a read past the end trips ASan.
DecodedCommand Decode(uint32_t code, const std::vector<uint8_t>& payload) {
    // An empty payload still allocates one byte, but the decoder then receives a null pointer with
    // length 0, so that case is covered too.
    auto block = std::make_unique<uint8_t[]>(payload.size() ? payload.size() : 1);
    if (!payload.empty())
        std::memcpy(block.get(), payload.data(), payload.size());
    return DecodeCommand(code, payload.empty() ? nullptr : block.get(), payload.size());
}

std::vector<uint8_t> Bytes(size_t n, uint8_t fill = 0x5A) {
    return std::vector<uint8_t>(n, fill);
}

}  // namespace

// The pairs sit on either side of each limit: code 105 is ignored at 63 bytes and accepted at 64,
// code 302 at 27 and 28, code 103 at 95 and 96. A longer payload is still accepted, as 103 with
// 500 bytes shows.
TEST(CopyDataCommands, EachCodeNeedsItsWholeRecord) {
    struct Case {
        uint32_t code;
        size_t length;
        Kind expected;
    } cases[] = {
        {101, 0, Kind::kScanStart},      {101, 7, Kind::kScanStart},
        {102, 0, Kind::kScanStop},       {111, 0, Kind::kTftpStart},
        {0x0464, 3, Kind::kPrivate},     {103, 95, Kind::kIgnored},
        {103, 96, Kind::kSpecificIpSet}, {103, 500, Kind::kSpecificIpSet},
        {105, 0, Kind::kIgnored},        {105, 63, Kind::kIgnored},
        {105, 64, Kind::kIpSet},         {302, 27, Kind::kIgnored},
        {302, 28, Kind::kIpSetNet},      {112, 200203, Kind::kIgnored},
        {115, 1000, Kind::kIgnored},     {104, 0, Kind::kIgnored},
        {106, 896, Kind::kIgnored},      {0, 0, Kind::kIgnored},
        {113, 0, Kind::kAddrPair},       {108, 0, Kind::kScanAdapter},
    };
    for (const auto& c : cases) {
        auto cmd = Decode(c.code, Bytes(c.length, 0));
        EXPECT_EQ(cmd.kind, c.expected) << "code " << c.code << " length " << c.length;
        // For these four codes a short record must also come with a reason; the other ignored rows
        // are not checked for one.
        if (c.expected == Kind::kIgnored &&
            (c.code == 103 || c.code == 105 || c.code == 302 || c.code == 112)) {
            EXPECT_NE(cmd.refusal, nullptr) << c.code;
        }
    }
}

TEST(CopyDataCommands, RecordsAreCopiedWholeFromTheirFirstBytes) {
    std::vector<uint8_t> p(80);
    // Each byte holds its own index, so a decoded value reveals the offset it was read from:
    // sourceMac[0] is 24 because it starts at byte 24. The row count 0x3F3E3D3C comes from bytes
    // 60 to 63, the last of the 64-byte record; the 16 bytes after it are ignored.
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = uint8_t(i);
    auto cmd = Decode(105, p);
    ASSERT_EQ(cmd.kind, Kind::kIpSet);
    EXPECT_EQ(cmd.ipSet.deviceMac[0], 0);
    EXPECT_EQ(cmd.ipSet.sourceMac[0], 24);
    EXPECT_EQ(cmd.ipSet.ip, 0x33323130u);  // bytes 48..51, little-endian
    EXPECT_EQ(cmd.ipSet.rowCount, 0x3F3E3D3Cu);

    EXPECT_EQ(Decode(103, p).kind, Kind::kIgnored);  // 80 bytes < 96
}

TEST(CopyDataCommands, AddressPairTakesWhatThereIsUpTo22Bytes) {
    auto full = Decode(113, Bytes(40, 0x11));
    EXPECT_EQ(full.addrPair.word[3], 0x11);
    // The eight bytes run out right after first[1], so first[2] shows whether the rest of the
    // record was zeroed.
    auto partial = Decode(113, Bytes(8, 0x22));
    EXPECT_EQ(partial.kind, Kind::kAddrPair);
    EXPECT_EQ(partial.addrPair.first[1], 0x22);
    EXPECT_EQ(partial.addrPair.first[2], 0x00);  // zero beyond the payload
}

TEST(CopyDataCommands, AdapterTextEndsAtZeroOrAt255Bytes) {
    // The explicit length of 11 keeps the embedded zero and the four bytes after it, which a plain
    // C string would lose.
    std::string withZero("{eth0}\0junk", 11);
    struct Case {
        uint32_t code;
        std::vector<uint8_t> payload;
        std::string name;
        bool background;
    } cases[] = {
        {108, std::vector<uint8_t>(withZero.begin(), withZero.end()), "{eth0}", false},
        {118, {'{', 'e', '}'}, "{e}", true},  // no terminating zero
        {108, {}, "", false},
        {108, std::vector<uint8_t>(300, 'a'), std::string(255, 'a'), false},
    };
    for (const auto& c : cases) {
        auto cmd = Decode(c.code, c.payload);
        EXPECT_EQ(cmd.kind, Kind::kScanAdapter);
        EXPECT_EQ(cmd.adapterName, c.name);
        EXPECT_EQ(cmd.background, c.background);
    }
}

TEST(CopyDataCommands, FirmwareJobsMapToTheirTypesAndRefuseCountsAboveTheSlots) {
    // Each code selects one job type, and the numbers do not follow the order of the codes, so a
    // new code needs its own row.
    struct {
        uint32_t code;
        int type;
    } types[] = {{112, 5}, {115, 4}, {116, 3}, {117, 6}, {129, 7}};
    for (auto t : types) {
        auto cmd = Decode(t.code, Bytes(sizeof(FwJobRecord), 0));
        ASSERT_EQ(cmd.kind, Kind::kFirmwareJob) << t.code;
        EXPECT_EQ(cmd.jobType, t.type);
    }
    // 256 is the highest count accepted in either field. One more in targets or items is refused
    // even when the other is small, and 0xFFFFFFFF checks that a huge count is not taken as a
    // negative number below the limit.
    struct {
        uint32_t targets, items;
        Kind expected;
    } counts[] = {{256, 256, Kind::kFirmwareJob},
                  {257, 1, Kind::kIgnored},
                  {1, 257, Kind::kIgnored},
                  {0xFFFFFFFF, 0, Kind::kIgnored}};
    for (auto c : counts) {
        auto p = Bytes(sizeof(FwJobRecord), 0);
        // The record is patched in place: the target count lies at byte 4 and the item count at
        // byte 1544.
        std::memcpy(p.data() + 4, &c.targets, 4);
        std::memcpy(p.data() + 1544, &c.items, 4);
        auto cmd = Decode(112, p);
        EXPECT_EQ(cmd.kind, c.expected) << c.targets << "/" << c.items;
    }
}

TEST(CopyDataCommands, NetRecordBecomesAHostOrderIpSetRecord) {
    IpSetNetRecord net;
    std::memset(&net, 0, sizeof net);
    const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::memcpy(net.deviceMac, mac, 6);
    net.ip = htonl(0xC0A8010A);  // 192.168.1.10 in network order
    net.mask = htonl(0xFFFFFF00);
    net.gateway = htonl(0xC0A80101);
    // Only the sixth byte is compared afterwards; it shows that the source address comes from this
    // argument, not from the net record.
    uint8_t adapter[24] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x09};
    IpSetRecord r = IpSetFromNetRecord(net, adapter);
    EXPECT_EQ(std::memcmp(r.deviceMac, mac, 6), 0);
    EXPECT_EQ(r.sourceMac[5], 0x09);
    EXPECT_EQ(r.ip, 0xC0A8010Au);
    EXPECT_EQ(r.mask, 0xFFFFFF00u);
    EXPECT_EQ(r.gateway, 0xC0A80101u);
    EXPECT_EQ(r.rowCount, 0u);
}
