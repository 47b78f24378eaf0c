// The device side of firmware jobs: reading the request the program builds,
// and the firmware keys of fleet files.
#include "firmware_job.h"
#include "devlink/device_frames.h"
#include "fleet_file.h"

#include <gtest/gtest.h>

#include <string>

using namespace kelmora;
using namespace kelmora::devsim;

namespace {

// Sends firmware requests through a build-and-parse round trip in memory, then feeds firmware keys
// to a simulated device one at a time. The first test has BuildFirmwareUpdateRequest make a frame,
// hands its bytes to ParseFirmwareJob and compares what comes back with what went in, for 1, 3 and
// 256 targets. The second applies keys through ApplyDeviceKey to a single SimDevice, so settings
// accumulate and the defaults have to be checked before the first key.
TEST(FirmwareJobRequest, ReadsWhatTheProgramBuilds) {
    struct Case {
        size_t targets;
        std::vector<devlink::FwJobEntry> entries;
    } cases[] = {
        {1, {}},  // padded to 200 bytes
        {3, {{1, "image-1.bin"}}},
        {256, {{1, "a.bin"}, {2, std::string(511, 'n')}}},  // the count byte says 0
    };
    const uint8_t src[6] = {0, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    for (const Case& c : cases) {
        std::vector<devlink::MacBytes> targets(c.targets);
        for (size_t i = 0; i < c.targets; ++i)
            targets[i] = {0x02, 0, 0, 0, uint8_t(i >> 8), uint8_t(i)};
        auto frame = devlink::BuildFirmwareUpdateRequest(5, src, {1, 2, 3, 4}, 0x0A090001, targets,
                                                         c.entries);
        auto job = ParseFirmwareJob(frame.data(), frame.size());
        ASSERT_TRUE(job) << c.targets;
        EXPECT_EQ(job->command, devlink::FIMR_SET_REQ);
        EXPECT_EQ(job->server, (Ipv4{10, 9, 0, 1}));
        EXPECT_EQ(job->port, 69);
        // Asserted because back() and the entry loop below rely on these sizes. For 256 targets
        // the parser cannot take the count from its byte alone, since that reads 0.
        ASSERT_EQ(job->targets.size(), c.targets);
        EXPECT_EQ(job->targets.back(), targets.back());
        ASSERT_EQ(job->entries.size(), c.entries.size());
        for (size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(job->entries[i].type, c.entries[i].type);
            EXPECT_EQ(job->entries[i].file, c.entries[i].fileName);
        }
        // Cut inside the target list: not a job.
        EXPECT_FALSE(ParseFirmwareJob(frame.data(), 14 + 44 + 6 * c.targets - 1));
    }
}

TEST(FirmwareKeys, FleetFileSetsOutcomesAndTimes) {
    SimDevice d;
    std::string error;
    // As a boot loader asks unless told otherwise: 512-byte blocks, lock-step.
    EXPECT_EQ(d.firmware.blockSize, 512);
    EXPECT_EQ(d.firmware.windowSize, 1);
    EXPECT_TRUE(ApplyDeviceKey(&d, "fw_windowsize", "16", &error)) << error;
    EXPECT_EQ(d.firmware.windowSize, 16);
    EXPECT_TRUE(ApplyDeviceKey(&d, "fw_outcome", "fail-write", &error)) << error;
    // Hyphens in a key count as underscores. The value splits at the equals sign into a file name
    // and an outcome, kept beside the device-wide outcome set above.
    EXPECT_TRUE(ApplyDeviceKey(&d, "fw-file-outcome", "b.bin=skip", &error)) << error;
    EXPECT_TRUE(ApplyDeviceKey(&d, "fw_reboot_ms", "250", &error)) << error;
    EXPECT_TRUE(ApplyDeviceKey(&d, "fw_new_version", "2.0.0.1", &error)) << error;
    EXPECT_EQ(d.firmware.outcome, FwOutcome::FailWrite);
    ASSERT_EQ(d.firmware.fileOutcomes.size(), 1u);
    EXPECT_EQ(d.firmware.fileOutcomes[0].first, "b.bin");
    EXPECT_EQ(d.firmware.fileOutcomes[0].second, FwOutcome::Skip);
    EXPECT_EQ(d.firmware.rebootMs, 250);
    EXPECT_EQ(d.firmware.newVersion, "2.0.0.1");
    const std::pair<const char*, const char*> bad[] = {
        {"fw_outcome", "explode"}, {"fw_file_outcome", "=ok"}, {"fw_file_outcome", "a.bin"},
        {"fw_blksize", "70000"},   {"fw_windowsize", "0"},     {"fw_write_ms", "-1"}};
    for (auto [key, value] : bad) {
        // Cleared so that the message of the previous pair cannot pass for this one's.
        error.clear();
        EXPECT_FALSE(ApplyDeviceKey(&d, key, value, &error)) << key << "=" << value;
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
