#include "platform/copydata_message.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kelmora::platform;

TEST(CopyDataMessage, RequestBytesAreMagicThenLittleEndianWordsThenPayload) {
    const uint8_t payload[] = {0xAA, 0xBB};
    // Code and sender are passed side by side, but the payload length sits between them in the
    // bytes. No byte value repeats within either word, so a swapped order shows.
    auto bytes = EncodeCopyDataRequest(0x01020304, 0x0A0B0C0D, payload, sizeof payload);
    const std::vector<uint8_t> expected = {
        'K',  'C',  'D',  '1',   // magic
        0x04, 0x03, 0x02, 0x01,  // code
        0x02, 0x00, 0x00, 0x00,  // payload length
        0x0D, 0x0C, 0x0B, 0x0A,  // sender
        0xAA, 0xBB,              // payload
    };
    EXPECT_EQ(bytes, expected);

    CopyDataHeader h;
    ASSERT_EQ(DecodeCopyDataHeader(bytes.data(), bytes.size(), &h), HeaderStatus::kOk);
    EXPECT_EQ(h.code, 0x01020304u);
    EXPECT_EQ(h.length, 2u);
    EXPECT_EQ(h.sender, 0x0A0B0C0Du);
}

TEST(CopyDataMessage, HeaderDecodingJudgesEachPrefix) {
    auto valid = EncodeCopyDataRequest(101, 0, nullptr, 0);
    auto over = EncodeCopyDataRequest(101, 0, nullptr, 0);
    // Offset 8 is the length word, after 4 bytes of magic and 4 of code. Patching it announces a
    // large payload while the vector still holds only 16 bytes.
    StoreLe32(over.data() + 8, kCopyDataMaxPayload + 1);
    auto max = EncodeCopyDataRequest(101, 0, nullptr, 0);
    StoreLe32(max.data() + 8, kCopyDataMaxPayload);
    const std::vector<uint8_t> wrongMagic = {'K', 'C', 'D', '2', 0, 0, 0, 0,
                                             0,   0,   0,   0,   0, 0, 0, 0};
    // One byte that is not 'K' is enough for a refusal, while a correct but short prefix asks for
    // more.
    const std::vector<uint8_t> strangerFirstByte = {'G'};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // Number of bytes shown to the decoder; it must not exceed bytes.size().
        size_t take;
        HeaderStatus expected;
    } cases[] = {
        {"empty", valid, 0, HeaderStatus::kNeedMore},
        {"magic only", valid, 4, HeaderStatus::kNeedMore},
        {"one byte short", valid, 15, HeaderStatus::kNeedMore},
        {"whole header", valid, 16, HeaderStatus::kOk},
        {"wrong magic", wrongMagic, 16, HeaderStatus::kBadMagic},
        {"stranger seen at first byte", strangerFirstByte, 1, HeaderStatus::kBadMagic},
        {"payload above 1 MiB", over, 16, HeaderStatus::kTooLong},
        {"payload of exactly 1 MiB", max, 16, HeaderStatus::kOk},
    };
    for (const auto& c : cases) {
        CopyDataHeader h;
        EXPECT_EQ(DecodeCopyDataHeader(c.bytes.data(), c.take, &h), c.expected) << c.name;
    }
}

TEST(CopyDataMessage, AnswerIsSignedLittleEndian64) {
    for (int64_t v : {int64_t(0), int64_t(-1), int64_t(0x0102030405060708)}) {
        uint8_t out[kCopyDataAnswerSize];
        EncodeCopyDataAnswer(v, out);
        EXPECT_EQ(DecodeCopyDataAnswer(out), v);
    }
    uint8_t minusOne[kCopyDataAnswerSize];
    EncodeCopyDataAnswer(-1, minusOne);
    for (uint8_t b : minusOne)
        EXPECT_EQ(b, 0xFF);
}
