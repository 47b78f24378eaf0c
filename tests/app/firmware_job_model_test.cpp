// The firmware dialog's pure parts: each target's progress from the status
// answers, the job built from the chosen files and type, and the image
// descriptions read from veyra-fwinspect.
#include "app/firmware_job_model.h"
#include "app/firmware_image_info.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using kelmora::app::BuildDialogJob;
using kelmora::app::FirmwareImageChoice;
using kelmora::app::FirmwareJobProgress;
using kelmora::app::ParseFwInspectJson;

namespace {

// The last bytes differ, which lets the job test below tell the two targets apart in the binary
// form.
const std::string kA = "02-4B-4D-00-00-01", kB = "02-4B-4D-00-00-02";

// Feeds one progress object a timeline, so each row builds on the rows before it and their order
// matters. Time is passed in as a number, and nothing waits.
TEST(FirmwareJobProgress, EachTargetEndsOnReadyOrFailAndSilenceIsNeverSuccess) {
    struct Step {
        double t;
        std::string mac;  // empty: only the silence check at t
        const char* status;
        const char* stateA;
        // The state expected for both targets after the step, also for the one that did not speak.
        const char* stateB;
        size_t done, failed;
        // True only in the last row: a silent target keeps the job open, since it may still speak.
        bool ended;
    } steps[] = {
        // A plain Ready from before the job is no progress.
        {1, kA, "Ready", "Waiting", "Waiting", 0, 0, false},
        {2, kA, "Downloading", "Running", "Waiting", 0, 0, false},
        {3, "02-4B-4D-00-00-09", "Ready OK", "Running", "Waiting", 0, 0, false},  // not a target
        {4, kB, "Downloading", "Running", "Running", 0, 0, false},
        {14, kA, "Writing", "Running", "Running", 0, 0, false},
        // B goes quiet (a long reboot, a lost device): shown as not answering.
        {16, "", nullptr, "Running", "No answer", 0, 0, false},
        {17, kA, "Rebooting", "Running", "No answer", 0, 0, false},
        {18, kA, "Ready OK", "Done", "No answer", 1, 0, false},
        {19, kA, "Downloading", "Done", "No answer", 1, 0, false},  // ended stays ended
        // B speaks again: followed again, and its fail ends the job.
        {30, kB, "Writing", "Done", "Running", 1, 0, false},
        {31, kB, "Writing Fail", "Done", "Failed", 1, 1, true},
    };
    // The limit is 10 seconds and the start is 0. B last spoke at 4, so at 16 it has been quiet
    // for 12 and shows "No answer"; A spoke at 14, only 2 seconds before, and stays "Running".
    FirmwareJobProgress progress({kA, kB}, 10, 0);
    int lastPercent = 0;
    for (const Step& s : steps) {
        // A row without a MAC has a null status, so it must not reach OnStatus.
        if (s.mac.empty())
            progress.CheckSilence(s.t);
        else
            progress.OnStatus(s.mac, s.status, s.t);
        // Rows come in the order the targets were given: 0 is A and 1 is B.
        const auto rows = progress.Rows();
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].state, s.stateA) << "t=" << s.t;
        EXPECT_EQ(rows[1].state, s.stateB) << "t=" << s.t;
        const auto sum = progress.Summarize();
        EXPECT_EQ(sum.done, s.done) << "t=" << s.t;
        EXPECT_EQ(sum.failed, s.failed) << "t=" << s.t;
        EXPECT_EQ(progress.Ended(), s.ended) << "t=" << s.t;
        // The total may not drop, not even when B falls silent at 16 or returns at 30.
        EXPECT_GE(sum.percent, lastPercent) << "t=" << s.t;
        lastPercent = sum.percent;
    }
    // One done and one failed make 100 percent: it measures targets that ended, not those that
    // succeeded.
    EXPECT_EQ(lastPercent, 100);
    EXPECT_EQ(progress.Rows()[1].status, "Writing Fail");

    // A device that only repeats its old Ready goes quiet and stays so.
    FirmwareJobProgress idle({kA}, 5, 0);
    // An answer arrives every second, but a Ready before any progress does not restart the silence
    // clock. It counts from the start at 0, and by 7 the limit of 5 has passed.
    for (double t = 1; t <= 7; ++t) {
        idle.OnStatus(kA, "Ready", t);
        idle.CheckSilence(t);
    }
    EXPECT_EQ(idle.Rows()[0].state, "No answer");
    // Silent is a count of its own, apart from done and failed, and it does not end the job.
    EXPECT_EQ(idle.Summarize().silent, 1u);
    EXPECT_FALSE(idle.Ended());
    // Ready Skip and a plain Ready after progress end a target well.
    FirmwareJobProgress skip({kA, kB}, 5, 0);
    // Ready Skip ends the target without any progress before it.
    skip.OnStatus(kA, "Ready Skip", 1);
    // This answer is what gives the next one its meaning: the same plain Ready left A "Waiting" in
    // the first row of the table above.
    skip.OnStatus(kB, "Rebooting", 1);
    skip.OnStatus(kB, "Ready", 2);
    EXPECT_TRUE(skip.Ended());
    EXPECT_EQ(skip.Summarize().done, 2u);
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
