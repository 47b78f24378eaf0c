// The firmware dialog's pure parts: the model check and the version each
// target should come back with, the job built from the chosen files and type
// and cut to the record's size, the rows' order and texts, and the image
// descriptions read from veyra-fwinspect.
#include "app/firmware_job_model.h"
#include "app/firmware_image_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

using kelmora::app::BuildDialogJob;
using kelmora::app::DescribedImage;
using kelmora::app::DurationText;
using kelmora::app::ExpectedVersion;
using kelmora::app::FinishedText;
using kelmora::app::FirmwareImageChoice;
using kelmora::app::HiddenNote;
using kelmora::app::ModelMismatches;
using kelmora::app::ParseFwInspectJson;
using kelmora::app::ProgressPercent;
using kelmora::app::ServedText;
using kelmora::app::ShownBefore;
using kelmora::app::SplitIntoJobs;
using kelmora::app::StateCountsText;
using kelmora::app::TimeLeftText;
using kelmora::core::RolloutRow;
using kelmora::core::RolloutState;

namespace {

const std::string kA = "02-4B-4D-00-00-01", kB = "02-4B-4D-00-00-02", kC = "02-4B-4D-00-00-03";

TEST(FirmwareDialogModels, MismatchesNameTheModelAndTheVersionFollowsTheMatchingImage) {
    const auto mismatches =
        ModelMismatches({{kA, "KM-R8"}, {kB, " KM-R16 "}, {kC, ""}}, {"km-r8 ", "", "KM-R4"});
    ASSERT_EQ(mismatches.size(), 1u);  // case and blanks aside; an unknown model is no mismatch
    EXPECT_EQ(kelmora::app::MismatchLine(mismatches[0]),
              kB + " is a KM-R16, the image is for km-r8, KM-R4");
    EXPECT_EQ(kelmora::app::MismatchReason(mismatches[0]),
              "model KM-R16 does not match the image (km-r8, KM-R4)");
    EXPECT_TRUE(ModelMismatches({{kA, "KM-R8"}}, {"", ""}).empty());  // nothing described

    struct Case {
        const char* model;
        std::vector<DescribedImage> images;
        const char* expected;
    } cases[] = {
        {"KM-R16", {{"KM-R8", "2.1.0.3"}, {"km-r16", "3.0.0"}}, "3.0.0"},
        {"KM-R4", {{"KM-R8", "2.1.0.3"}, {"KM-R16", "3.0.0"}}, ""},  // none is for it
        {"KM-R4", {{"KM-R8", "2.1.0.3"}}, "2.1.0.3"},                // the only image
        {"", {{"KM-R8", "2.1.0.3"}}, "2.1.0.3"},
        {"KM-R8", {{"", ""}}, ""},  // not inspected: nothing to verify against
        {"KM-R8", {}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExpectedVersion(c.model, c.images), c.expected) << c.model;
}

TEST(FirmwareDialogModels, AGroupIsCutIntoJobsOfAtMost256Targets) {
    std::vector<std::string> group;
    for (int i = 0; i < 300; ++i)
        group.push_back("02-4B-4D-00-" + std::to_string(10 + i / 100) + "-" +
                        std::to_string(10 + i % 90));
    const auto jobs = SplitIntoJobs(group);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].size(), 256u);
    EXPECT_EQ(jobs[1].size(), 44u);
    EXPECT_EQ(jobs[1].front(), group[256]);
    EXPECT_TRUE(SplitIntoJobs({}).empty());
}

TEST(FirmwareDialogModels, RowsGoRingByRingAndTheTextsSayWhereTheJobIs) {
    auto row = [](const std::string& mac, int ring, int order, RolloutState state) {
        RolloutRow r;
        r.mac = mac;
        r.ring = ring;
        r.order = order;
        r.state = state;
        return r;
    };
    std::vector<RolloutRow> rows = {
        row("m5", 0, 0, RolloutState::Done),    row("m4", 2, 1, RolloutState::Failed),
        row("m3", 1, 3, RolloutState::Skipped), row("m1", 0, 0, RolloutState::NotVerified),
        row("m2", 1, 1, RolloutState::Writing),
    };
    std::sort(rows.begin(), rows.end(), ShownBefore);
    std::string order;
    for (const RolloutRow& r : rows)
        order += r.mac + " ";
    EXPECT_EQ(order, "m2 m3 m4 m1 m5 ");  // ring 1 by order, ring 2, then outside rings
    EXPECT_EQ(StateCountsText(rows), "1 done, 1 not verified, 1 failed, 1 skipped, 1 writing");
    EXPECT_EQ(FinishedText(rows),
              "Finished with errors: 1 of 5 verified (1 not verified, 1 failed, 1 skipped, 1 "
              "writing)");
    std::vector<RolloutRow> done(3, row("m", 0, 0, RolloutState::Done));
    EXPECT_EQ(FinishedText(done), "Finished: 3 of 3 verified");
    EXPECT_EQ(ProgressPercent(done), 100);
    EXPECT_EQ(ProgressPercent({row("m", 0, 0, RolloutState::Queued)}), 0);

    struct Text {
        std::string got, want;
    } texts[] = {
        {ServedText(0, 4u << 20), "-"},
        {ServedText(1258291, 4u << 20), "1.2 of 4.0 MiB"},
        {ServedText(2048, 40960), "2.0 of 40.0 KiB"},
        {ServedText(3u << 20, 0), "3.0 MiB"},  // size not known
        {DurationText(42), "42 s"},
        {DurationText(200), "3 min 20 s"},
        {DurationText(3900), "1 h 5 min"},
        {TimeLeftText(std::nullopt), "estimating the time left"},
        {TimeLeftText(20), "less than a minute left"},
        {TimeLeftText(250), "about 4 min left"},
        {TimeLeftText(7500), "about 2 h 5 min left"},
        {HiddenNote(0), ""},
        {HiddenNote(1), "1 checked device hidden by the filter is not included."},
        {HiddenNote(2), "2 checked devices hidden by the filter are not included."},
    };
    for (const Text& t : texts)
        EXPECT_EQ(t.got, t.want);
}

// Builds one good job and compares its fields, then runs through the refusals. File existence is a
// callback, so the paths need not be on disk.
TEST(FirmwareDialogJob, BuiltFromTheChosenFilesOrRefusedWithAReason) {
    // The name of 512 letters is listed as existing, so that its refusal comes from its length and
    // not from a missing file.
    const std::set<std::string> files = {"/srv/fw/a.bin", "/srv/fw/b.bin", "/srv/other/c.bin",
                                         "/srv/fw/" + std::string(512, 'n')};
    auto exists = [&](const std::string& p) { return files.count(p) != 0; };
    std::string error;
    // The number beside each path is the item's type; the 7 of b.bin is checked below.
    auto job =
        BuildDialogJob({kA, kB}, {{"/srv/fw/a.bin", 1}, {"/srv/fw/b.bin", 7}}, exists, &error);
    ASSERT_TRUE(job) << error;
    EXPECT_EQ(job->targetCount, 2u);
    // The MAC text becomes six bytes, and index 5 is the final "02" of kB.
    EXPECT_EQ(job->targets[1][5], 0x02);
    EXPECT_EQ(job->itemCount, 2u);
    // The path is split at the last slash: "/srv/fw/a.bin" gives this folder, without a trailing
    // slash, and "a.bin". A job has one served folder, which is why images from two folders are
    // refused below.
    EXPECT_STREQ(job->items[0].directory, "/srv/fw");  // the folder the server serves
    EXPECT_STREQ(job->items[0].fileName, "a.bin");
    EXPECT_STREQ(job->items[1].fileName, "b.bin");
    EXPECT_EQ(job->items[1].type, 7u);

    // Each entry breaks one rule and leaves the rest in order, so the expected text can come from
    // that rule alone.
    struct Bad {
        std::vector<std::string> targets;
        std::vector<FirmwareImageChoice> images;
        const char* says;
    } bad[] = {
        {{}, {{"/srv/fw/a.bin"}}, "No device is checked"},
        {{kA}, {}, "Choose at least one image"},
        {{"02-4B-4D"}, {{"/srv/fw/a.bin"}}, "not a MAC address"},
        {{kA}, {{"/srv/fw/gone.bin"}}, "/srv/fw/gone.bin does not exist"},
        {{kA}, {{"/srv/fw/a.bin"}, {"/srv/other/c.bin"}}, "different folders"},
        {{kA}, {{"/srv/fw/" + std::string(512, 'n')}}, "longer than 511"},
    };
    for (const Bad& b : bad) {
        // Emptied each time, or the reason left by the previous case could hide a refusal that
        // gave none.
        error.clear();
        EXPECT_FALSE(BuildDialogJob(b.targets, b.images, exists, &error)) << b.says;
        EXPECT_NE(error.find(b.says), std::string::npos) << error;
    }
}

TEST(FirmwareImageInfo, ReadsTheInspectorsAnswer) {
    // The two raw strings and the newline join into one text, so the parser has to accept a line
    // end after the closing brace.
    auto good = ParseFwInspectJson(
        R"({"file":"/fw/a.bin","result":176,"cpu_type":176,"compressed":false,"name":"KM-R8",)"
        R"("version":"2.1.0.3","version_number":33620227,"suffix":"rc1","partial":false})"
        "\n");
    EXPECT_TRUE(good.described);
    EXPECT_EQ(good.cpuType, 176);
    EXPECT_EQ(good.name, "KM-R8");
    EXPECT_EQ(good.version, "2.1.0.3");
    EXPECT_EQ(good.suffix, "rc1");

    // A negative result means no description, and the tool's own error text must reach the user
    // through problem.
    auto rejected =
        ParseFwInspectJson(R"({"file":"/fw/x","result":-2,"error":"no firmware trailer"})");
    EXPECT_FALSE(rejected.described);
    EXPECT_NE(rejected.problem.find("no firmware trailer"), std::string::npos);

    // Besides broken text, this covers valid JSON of the wrong shape: an array where an object is
    // needed, and a result that is a string instead of a number.
    for (const char* junk : {"", "not json", "[1,2]", R"({"result":"176"})"})
        EXPECT_FALSE(ParseFwInspectJson(junk).described) << junk;

    // With no tool to run, the answer has the same form as a rejected image, described false with
    // a reason, so a caller needs one check for both.
    auto missing = kelmora::app::DescribeFirmwareImage("", "/fw/a.bin");
    EXPECT_FALSE(missing.described);
    EXPECT_NE(missing.problem.find("not installed"), std::string::npos);
}

}  // namespace
