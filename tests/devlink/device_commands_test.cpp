// Device commands without a network: status texts and reports, the firmware
// job frame taken from the copy-data record, FirmwareDirectory, and the
// results when no capture session is open.
#include "devlink/device_commands.h"
#include "devlink/capture_session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace kelmora::devlink;

namespace {

TEST(FirmwareStatusText, StateAndOutcomeBits) {
    struct Case {
        uint32_t word;
        const char* text;
    } cases[] = {
        {0x00000001, "Ready"},          {0xA0000001, "Ready OK"},
        {0xA0000002, "Downloading OK"}, {0xF0000002, "Downloading Fail"},
        {0xF0000003, "Writing Fail"},   {0x00000004, "Rebooting"},
        {0x00000005, "AutoUpdating"},  // top bits 0: nothing appended
        {0xC0000009, "Unknown Skip"},   {0x00000000, "Unknown"},
        {0xB0000001, "Ready"},    // an outcome without a text
        {0x1A000001, "Unknown"},  // bits 0-27 hold the state, 0xA000001
        {0xFFFFFFFF, "Unknown Fail"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FirmwareStatusText(c.word), c.text) << std::hex << c.word;
}

TEST(FirmwareStatusReport, SourceMacAndStatusTextInTheirSlots) {
    std::array<uint8_t, kStatusAnswerRecordSize> answer{};
    const uint8_t device[6] = {0x02, 0x4b, 0x4d, 0x00, 0x00, 0x0a};
    std::memcpy(answer.data() + 6, device, 6);
    WriteBe32(answer.data() + kEthHeaderSize + kOffStatusWord, 0xF0000003);
    const FwStatusReport r = FirmwareStatusReport(answer);
    EXPECT_STREQ(r.mac, "02-4B-4D-00-00-0A");
    EXPECT_STREQ(r.status, "Writing Fail");
    const auto* bytes = reinterpret_cast<const uint8_t*>(&r);
    for (size_t i = 17; i < 512; ++i)
        ASSERT_EQ(bytes[i], 0) << i;  // zero-filled around the texts
    for (size_t i = 512 + 12; i < sizeof r; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
}

std::unique_ptr<FwJobRecord> Job(uint32_t targets, std::initializer_list<const char*> files,
                                 const char* directory = "/srv/fw/") {
    auto job = std::make_unique<FwJobRecord>();
    std::memset(job.get(), 0, sizeof *job);
    job->targetCount = targets;
    for (uint32_t i = 0; i < targets && i < kFwJobSlots; ++i) {
        const uint8_t mac[6] = {0x02, 0, 0, 0, uint8_t(i >> 8), uint8_t(i)};
        std::memcpy(job->targets[i], mac, 6);
    }
    for (const char* f : files) {
        FwJobItem& item = job->items[job->itemCount];
        item.type = 7 + job->itemCount;
        std::strcpy(item.directory, directory);
        std::strcpy(item.fileName, f);
        ++job->itemCount;
    }
    return job;
}

TEST(FirmwareJobFrame, TargetsAndEntriesFromTheRecord) {
    const uint8_t src[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    const TransactionId id{1, 2, 3, 4};
    // Three targets and one 11-character name: B = 18 + 8 + 12 = 38, padded to 200.
    auto job = Job(3, {"image-1.bin"});
    auto frame = FirmwareJobFrame(*job, 5, src, id, 0x0A090001);
    ASSERT_EQ(frame.size(), 14u + 200u);
    const uint8_t* p = frame.data() + 14;
    EXPECT_EQ(ReadBe32(p + 12), FIMR_SET_REQ);
    EXPECT_EQ(ReadBe32(p + 24), 0x0A090001u);
    EXPECT_EQ(p[30], 3);
    EXPECT_EQ(p[35], 1);
    EXPECT_EQ(std::memcmp(p + 44 + 12, job->targets[2], 6), 0);
    EXPECT_EQ(ReadBe32(p + 62), 7u);   // entry type, host order in, big-endian out
    EXPECT_EQ(ReadBe32(p + 66), 12u);  // 11 characters and the zero
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 70)), "image-1.bin");

    // Job type 8 or more sends command 0.
    EXPECT_EQ(ReadBe32(FirmwareJobFrame(*job, 8, src, id, 0).data() + 14 + 12), 0u);

    // Counts beyond the record's slots never read past it: 256 at most.
    job->targetCount = 1000;
    job->itemCount = 1000;
    frame = FirmwareJobFrame(*job, 5, src, id, 0);
    EXPECT_EQ(ReadBe32(frame.data() + 14 + 36), 8u + 6u * 256u);

    // A file name that fills its 512-byte slot without a terminator is cut to 511.
    auto full = Job(1, {});
    full->itemCount = 1;
    std::memset(full->items[0].fileName, 'x', 512);
    frame = FirmwareJobFrame(*full, 5, src, id, 0);
    EXPECT_EQ(ReadBe32(frame.data() + 14 + 44 + 6 + 4), 512u);
}

TEST(FirmwareJobFrame, TargetsPerFrameKeepsEveryRequestWithinAnEthernetFrame) {
    struct Case {
        uint32_t targets;
        std::vector<std::string> files;
        size_t perFrame;
    } cases[] = {
        {256, {"image-1.bin"}, 239},                                   // (1500 - 44 - 20) / 6
        {3, {std::string(511, 'f')}, 156},                             // (1500 - 44 - 520) / 6
        {256, std::vector<std::string>(4, std::string(511, 'f')), 1},  // entries alone too big
        {256, {}, 242},
    };
    const uint8_t src[6] = {};
    for (const Case& c : cases) {
        auto job = Job(c.targets, {});
        for (const auto& f : c.files) {
            std::strcpy(job->items[job->itemCount].fileName, f.c_str());
            ++job->itemCount;
        }
        EXPECT_EQ(TargetsPerFrame(*job), c.perFrame) << c.files.size();
        if (c.perFrame > 1) {
            job->targetCount = uint32_t(c.perFrame);
            EXPECT_LE(FirmwareJobFrame(*job, 5, src, {}, 0).size(), kMaxEthernetFrame);
            job->targetCount += 1;
            EXPECT_GT(FirmwareJobFrame(*job, 5, src, {}, 0).size(), kMaxEthernetFrame);
        }
    }
}

TEST(DeviceCommands, WithoutASessionNothingIsSentAndTheResultIsMinus4) {
    CloseScanSession();
    ASSERT_EQ(g_hCapture, nullptr);
    IpSetRecord ip{};
    AddrPairRecord pair{};
    const uint8_t mac[6] = {2, 0, 0, 0, 0, 1};
    auto job = Job(1, {"a.bin"}, "/srv/fw/");
    char directory[256] = "/old/";
    struct Case {
        const char* operation;
        int result;
    } cases[] = {
        {"SendIpSet", SendIpSet(mac, mac, 1, 2, 3)},
        {"IpSetFromRecord", IpSetFromRecord(ip)},
        {"SendAddrPair", SendAddrPair(pair)},
        {"StartFirmwareJob", StartFirmwareJob(*job, 5, directory)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, kErrSend) << c.operation;
    // The job still names its folder for the TFTP server.
    EXPECT_STREQ(directory, "/srv/fw/");
}

TEST(StartFirmwareJob, FirmwareDirectoryFromTheFirstItemBeforeTheSend) {
    char directory[256] = "/previous/";
    std::string handed;
    auto keep = [&](const char* d) { handed = d; };

    // No items: the folder of the last job stays, and nobody is told.
    StartFirmwareJob(*Job(2, {}), 5, directory, keep);
    EXPECT_STREQ(directory, "/previous/");
    EXPECT_EQ(handed, "");

    StartFirmwareJob(*Job(2, {"a.bin", "b.bin"}, "/srv/one/"), 5, directory, keep);
    EXPECT_STREQ(directory, "/srv/one/");
    EXPECT_EQ(handed, "/srv/one/");

    // A directory slot without a terminator gives 255 characters and the zero.
    auto job = Job(1, {"a.bin"});
    std::memset(job->items[0].directory, 'd', 256);
    StartFirmwareJob(*job, 5, directory, keep);
    EXPECT_EQ(std::strlen(directory), 255u);
    EXPECT_EQ(handed.size(), 255u);
}

}  // namespace
