// The UDP discovery datagrams byte for byte, and the answer filter as a table.
#include "devlink/device_frames.h"
#include "devlink/device_protocol.h"
#include "devlink/list_rows.h"
#include "udpdisc/specific_datagrams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kelmora::udpdisc {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Zeros(size_t n) {
    return Bytes(n, 0);
}

// Nine bytes with the closing zero, so a byte pushed after a copy of it lands at offset 9, where
// the opcode stands.
const Bytes kSignature = {'D', 'A', 'D', 'I', 'V', 'E', 'u', 't', 0x00};

// A device answer with every read field set.
Bytes Reply(uint8_t opcode = 0x17, size_t length = 116) {
    // The answer is built at its full 116 bytes and cut or zero-extended only at the end. A short
    // length therefore cuts through whichever field lies there: 22 leaves two of the four address
    // bytes at 20..23.
    Bytes r = Zeros(116);
    std::memcpy(r.data(), kSignature.data(), 9);
    r[9] = opcode;
    const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::memcpy(&r[10], mac, 6);
    const uint8_t addrs[12] = {192, 168, 1, 50, 255, 255, 255, 0, 192, 168, 1, 1};
    std::memcpy(&r[20], addrs, 12);
    std::memcpy(&r[32], "Tarvex-PX20", 11);
    // A marker between the model (32..47) and the version (64..79). Together with the one at 80 it
    // makes the whole-record comparison fail if a copy reaches into bytes that no field is read
    // from.
    std::memcpy(&r[48], "not-read-48", 11);
    std::memcpy(&r[64], "4.2.1", 5);
    std::memcpy(&r[80], "not-read-80", 11);
    r.resize(length);
    return r;
}

TEST(SpecificProbe, IsSignatureOpcodeBroadcastMacThenZeros) {
    Bytes expected = kSignature;
    expected.push_back(0x16);
    // The six 0xFF bytes fill 10..15 and complete the 16 byte header; the rest of the 98 bytes is
    // zero.
    expected.insert(expected.end(), 6, 0xFF);
    expected.resize(98, 0);
    SpecificRequest probe{};
    WriteProbeHeader(probe.data());
    EXPECT_EQ(Bytes(probe.begin(), probe.end()), expected);

    // Into the window's buffer: only the first 16 bytes are written.
    Bytes buffer(kProbeBufferSize, 0xEE);
    // The header writer leaves 16..97 alone, so they must be zeroed here first, or the 0xEE
    // filling would show in the comparison. Byte 98 keeps its 0xEE to show that nothing is written
    // past the request.
    std::fill(buffer.begin(), buffer.begin() + 98, 0);
    WriteProbeHeader(buffer.data());
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 98), expected);
    EXPECT_EQ(buffer[98], 0xEE);
}

TEST(SpecificSetRequest, CarriesAddressesInNetworkOrderModelAndSwappedCredential) {
    SpecificSetParams p;
    std::memset(&p, 0xAA, sizeof p);  // unused bytes must not leak into the request
    const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::memcpy(p.mac, mac, 6);
    p.ip = 0xC0A8000A;       // 192.168.0.10
    p.mask = 0xFFFFFF00;     // 255.255.255.0
    p.gateway = 0xC0A80001;  // 192.168.0.1
    // All 31 model bytes go into the request, so the 0xAA filling has to be cleared here; only
    // then are the bytes after the name zero at 44..62.
    std::memset(p.model, 0, sizeof p.model);
    std::memcpy(p.model, "Tarvex-PX20", 11);
    p.model[30] = 'Z';  // byte 63: copied unchanged, like every model byte

    // The expected request is built by appending, so each offset follows from the lengths before
    // it: 9 signature bytes, the opcode, 6 MAC bytes and 4 zeros put the address at 20. Inserting
    // or dropping a byte moves everything behind it.
    Bytes expected = kSignature;
    expected.push_back(0x90);
    expected.insert(expected.end(), mac, mac + 6);
    expected.insert(expected.end(), 4, 0x00);  // 16..19
    for (uint8_t b : {0xC0, 0xA8, 0x00, 0x0A, 0xFF, 0xFF, 0xFF, 0x00, 0xC0, 0xA8, 0x00, 0x01})
        expected.push_back(b);  // 20..31
    expected.push_back(0x0A);   // 32
    Bytes model(31, 0);
    std::memcpy(model.data(), "Tarvex-PX20", 11);
    model[30] = 'Z';
    expected.insert(expected.end(), model.begin(), model.end());  // 33..63
    // Each byte has its high and low four bits exchanged: 'a' is 0x61 and goes out as 0x16. With
    // no model byte left over, the credential starts at 64.
    for (uint8_t b : {0x16, 0x26, 0x36})                          // "abc", halves swapped
        expected.push_back(b);
    expected.resize(98, 0);  // 67..97 zero

    const auto request = BuildSpecificSetRequest(p, "abc");
    EXPECT_EQ(Bytes(request.begin(), request.end()), expected);
}

TEST(SpecificSetRequest, CredentialSwapTable) {
    // Swapping works on raw bytes, not only on letters: 0xAB becomes 0xBA and 0x0F becomes 0xF0.
    // The two long rows give the same field, since both end up as 31 times 'x' (0x78, swapped
    // 0x87).
    struct Case {
        std::string credential;
        Bytes fieldStart;  // the rest of the 32 bytes is zero
    } cases[] = {
        {"tarsk", {0x47, 0x16, 0x27, 0x37, 0xB6}},
        {"abc", {0x16, 0x26, 0x36}},
        {"", {}},
        {std::string("\xAB\x0F\xF0", 3), {0xBA, 0xF0, 0x0F}},
        {std::string(31, 'x'), Bytes(31, 0x87)},  // fills 64..94, byte 95 stays zero
        {std::string(40, 'x'), Bytes(31, 0x87)},  // a longer setting is cut to 31
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.credential);
        Bytes expected = c.fieldStart;
        expected.resize(32, 0);
        const auto field = SwapCredential(c.credential);
        EXPECT_EQ(Bytes(field.begin(), field.end()), expected);
        // Parameters of all zeros are enough here, as only the credential's place in the request
        // is compared: the 32 byte field at 64..95 must equal what SwapCredential returns on its
        // own, and the two bytes behind it stay zero.
        SpecificSetParams p{};
        const auto request = BuildSpecificSetRequest(p, c.credential);
        EXPECT_EQ(Bytes(request.begin() + 64, request.begin() + 96), expected);
        EXPECT_EQ(request[96], 0);
        EXPECT_EQ(request[97], 0);
    }
}

TEST(SpecificReply, FilterTable) {
    // Works on its own copy of the datagram and overwrites in place without growing it, so `at`
    // plus the number of new bytes must not exceed the datagram's size.
    auto with = [](Bytes r, size_t at, Bytes bytes) {
        std::copy(bytes.begin(), bytes.end(), r.begin() + long(at));
        return r;
    };
    // The rows pin two ways in: opcode 0x70 is accepted whatever the signature bytes are, and
    // otherwise all nine signature bytes must match and 0x30 is refused. Missing bytes count as
    // zero, so eight bytes still pass because the ninth is zero anyway, while seven lack the 't'.
    struct Case {
        const char* what;
        Bytes datagram;
        bool accepted;
    } cases[] = {
        {"signature and any opcode", Reply(0x17), true},
        {"signature and opcode 0x16 (our own probe looks alike)", Reply(0x16), true},
        {"signature and opcode 0x30", Reply(0x30), false},
        {"wrong signature", with(Reply(0x17), 0, {'X'}), false},
        {"wrong signature, opcode 0x70", with(Reply(0x70), 0, {'X', 'Y', 'Z'}), true},
        {"all zero, opcode 0x70", with(Zeros(116), 9, {0x70}), true},
        {"signature with byte 8 not zero", with(Reply(0x17), 8, {'s'}), false},
        {"signature with byte 8 not zero, opcode 0x70", with(Reply(0x70), 8, {'s'}), true},
        {"nine bytes: signature, opcode read as zero", Bytes(kSignature), true},
        {"eight bytes: zero byte and opcode padded",
         Bytes(kSignature.begin(), kSignature.end() - 1), true},
        {"seven bytes: signature cut", Bytes(kSignature.begin(), kSignature.end() - 2), false},
        {"empty datagram", Bytes(), false},
        {"ten bytes, opcode 0x70 only", with(Zeros(10), 9, {0x70}), true},
        {"1024 bytes", Reply(0x17, 116) /* padded below */, true},
    };
    // Addresses the last row by its position: a row added before it needs a new index here.
    cases[13].datagram.resize(1024, 0x30);  // bytes past 116 are never looked at
    for (const auto& c : cases) {
        EXPECT_EQ(AcceptSpecificReply(c.datagram.data(), c.datagram.size()), c.accepted) << c.what;
    }
}

TEST(SpecificReply, RecordHoldsOnlyTheReadFields) {
    const Bytes reply = Reply(0x17);
    const auto r = BuildSpecificRecord(reply.data(), reply.size(), 1234);

    devlink::SharedMeomory_t expected;
    // The comparison below covers the whole record byte by byte, so every byte that no field sets
    // must be zero on this side too.
    std::memset(&expected, 0, sizeof expected);
    std::memcpy(expected.frameHead + 6, &reply[10], 6);
    std::memcpy(expected.info + devlink::kOffModel, &reply[32], 16);
    std::memcpy(expected.info + devlink::kOffVersion, &reply[64], 16);
    std::memcpy(expected.info + devlink::kOffIpAddr, &reply[20], 4);
    std::memcpy(expected.info + devlink::kOffNetMask, &reply[24], 4);
    std::memcpy(expected.info + devlink::kOffGateway, &reply[28], 4);
    expected.lastSeen = 1234;
    expected.deviceType = 1;
    EXPECT_EQ(std::memcmp(&r, &expected, sizeof r), 0);
    EXPECT_EQ(devlink::RecordKey(r), "00-1A-2B-3C-4D-5E");

    EXPECT_EQ(devlink::ModelText(r.info), "Tarvex-PX20");
    EXPECT_EQ(devlink::VersionText(r.info), "4.2.1");
    EXPECT_EQ(devlink::AddressText(r.info + devlink::kOffIpAddr), "192.168.1.50");
}

TEST(SpecificReply, ShortAnswersReadAsZeroPadded) {
    // The cuts follow from the offsets: 66 bytes keep 64 and 65, hence "4."; 40 bytes keep 32..39,
    // the first eight characters of the model; 16 bytes end before the address.
    struct Case {
        size_t length;
        const char* ip;
        const char* model;
        const char* version;
    } cases[] = {
        {116, "192.168.1.50", "Tarvex-PX20", "4.2.1"},
        {66, "192.168.1.50", "Tarvex-PX20", "4."},
        {40, "192.168.1.50", "Tarvex-P", ""},
        {22, "0.0.0.0", "", ""},  // half an address is not an address: it reads 192.168.0.0
        {16, "0.0.0.0", "", ""},
    };
    // Sets the address for the 22 byte row, found by its index: bytes 20 and 21 arrived as 192 and
    // 168, the other two read as zero.
    cases[3].ip = "192.168.0.0";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const Bytes reply = Reply(0x17, c.length);
        const auto r = BuildSpecificRecord(reply.data(), reply.size(), 1);
        EXPECT_EQ(devlink::AddressText(r.info + devlink::kOffIpAddr), c.ip);
        EXPECT_EQ(devlink::ModelText(r.info), c.model);
        EXPECT_EQ(devlink::VersionText(r.info), c.version);
    }
}

TEST(SpecificReply, SixteenCharacterModelShowsFifteen) {
    Bytes reply = Reply(0x17);
    // Fills 32..47 completely, so the field has no closing zero. The record must keep all 16
    // bytes, while the text made from it stops at 15.
    std::memcpy(&reply[32], "ABCDEFGHIJKLMNOP", 16);
    const auto r = BuildSpecificRecord(reply.data(), reply.size(), 1);
    EXPECT_EQ(std::memcmp(r.info + devlink::kOffModel, "ABCDEFGHIJKLMNOP", 16), 0);
    EXPECT_EQ(devlink::ModelText(r.info), "ABCDEFGHIJKLMNO");
}

}  // namespace
}  // namespace kelmora::udpdisc
