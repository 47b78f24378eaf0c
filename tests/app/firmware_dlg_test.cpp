// The firmware dialog on the offscreen platform against recorded operations:
// each refusal says why and sends nothing; a started job goes out once with
// the chosen files and code, the rows follow the status answers, and closing
// a running job asks first.
#include "app/firmware_dlg.h"

#include <QApplication>
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

namespace fs = std::filesystem;
using kelmora::app::CFirmwareDlg;

// In the fixture's dialog kA is given first, so it is table row 0 and kB is row 1. The row numbers
// in the tests rest on that order.
const std::string kA = "02-4B-4D-00-00-01", kB = "02-4B-4D-00-00-02";

// Plays everything the dialog reaches outside itself. The plain fields are answers a test sets
// before it acts, and the vectors and counters keep what the dialog asked for or sent. It must
// stay in place and outlive the dialog, because the callbacks hold its address.
struct Recorder {
    bool session = true;
    std::string serverAddress = "10.9.0.1", addressProblem;
    // Empty means the server started; any text is the reason it did not.
    std::string serverProblem;
    // folderProblem follows the same rule, empty for accepted. checkedFolder keeps the folder of
    // the latest question, so a test can see which path was judged.
    std::string folderProblem, checkedFolder;
    std::vector<std::string> messages;
    std::vector<uint32_t> codes;
    // One entry per image item, appended over all jobs and not cleared between them.
    std::vector<std::string> directories, files;
    // Overwritten by each job, while codes grows. After a retry, codes.size() is 2 and this is the
    // count of the second job.
    uint32_t targetCount = 0;
    // One entry per switch of the status polling, so {true, false} means it went on once and off
    // once.
    std::vector<bool> polls;
    int questions = 0;
    std::vector<std::string> asked;
    // "No" unless a test changes it, so a question that nobody expected blocks the action instead
    // of passing unseen.
    bool answer = false;
    std::string imageName;  // what the inspection tool names the image; empty: no tool
    std::map<std::string, std::string> listed;  // the list's version per MAC

    // The callbacks read the fields when they are called, not when they are made. A test can
    // therefore change a field between two presses of Start on the same dialog.
    CFirmwareDlg::Operations Ops() {
        CFirmwareDlg::Operations ops;
        ops.sessionOpen = [this] { return session; };
        // Writes the problem on every call, also when it is empty, so no text from an earlier call
        // is left in the caller's string.
        ops.serverAddress = [this](std::string* problem) {
            *problem = addressProblem;
            return serverAddress;
        };
        ops.startServer = [this] { return serverProblem; };
        ops.folderProblem = [this](const std::string& folder) {
            checkedFolder = folder;
            return folderProblem;
        };
        // Copies out what the tests compare, as the job is only lent for the call.
        ops.sendJob = [this](const kelmora::app::FwJobRecord& job, uint32_t code) {
            codes.push_back(code);
            targetCount = job.targetCount;
            for (uint32_t i = 0; i < job.itemCount; ++i) {
                directories.push_back(job.items[i].directory);
                files.push_back(job.items[i].fileName);
            }
        };
        ops.statusPolls = [this](bool on) { polls.push_back(on); };
        // The path is ignored: every image gets the same description, chosen by imageName alone.
        ops.describe = [this](const std::string&) {
            kelmora::app::FirmwareImageInfo info;
            if (imageName.empty()) {
                info.problem = "veyra-fwinspect is not installed: no description";
            } else {
                info.described = true;
                info.name = imageName;
                info.version = "2.1.0";
            }
            return info;
        };
        ops.confirm = [this](const std::string& question) {
            ++questions;
            asked.push_back(question);
            return answer;
        };
        // An unlisted MAC gives an empty version, as for a device that has not come back to the
        // list.
        ops.currentVersion = [this](const std::string& mac) {
            auto it = listed.find(mac);
            return it == listed.end() ? std::string() : it->second;
        };
        return ops;
    }
};

// Gives each test a fresh Recorder and a shown dialog for two devices, along with a folder holding
// one image file.
class FirmwareDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side out of each other's folder.
        dir_ = fs::temp_directory_path() / ("kelmora-fwdlg-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        // The unnamed stream closes at the end of the statement, so the file is complete before
        // the dialog looks at it. Its content does not matter, since descriptions come from the
        // Recorder.
        std::ofstream(dir_ / "image.bin") << "not really an image";
        // The models differ on purpose: an image named KM-R8 fits kA and mismatches kB. While
        // imageName is empty there is no name to compare, and a start asks nothing.
        dlg_ = std::make_unique<CFirmwareDlg>(
            std::vector<CFirmwareDlg::Target>{{kA, "10.9.0.101", "KM-R8", "2.0.0"},
                                              {kB, "10.9.0.102", "KM-R16", "2.0.0"}},
            rec_.Ops(), [this](std::string_view text) { rec_.messages.emplace_back(text); });
        // Without this the isVisible() checks after a close would hold for a dialog that never
        // appeared.
        dlg_->show();
    }
    void TearDown() override {
        // A test may stop with a job still running, so any question raised while the dialog goes
        // away gets a "yes".
        rec_.answer = true;
        // The dialog goes first, while the Recorder behind its callbacks still lives and before
        // its image folder is removed.
        dlg_.reset();
        fs::remove_all(dir_);
    }
    // The text must be in the newest message sent out and also in the dialog's own message line;
    // an older message does not count. The empty check comes first because back() on an empty
    // vector is undefined.
    bool LastMessageSays(const std::string& text) const {
        return !rec_.messages.empty() && rec_.messages.back().find(text) != std::string::npos &&
               dlg_->MessageText().find(text) != std::string::npos;
    }

    fs::path dir_;
    Recorder rec_;
    // Declared after rec_, so it would also be destroyed before it if TearDown did not run.
    std::unique_ptr<CFirmwareDlg> dlg_;
};

// Sets up one obstacle at a time and takes it away before the next, so each message has a single
// cause. The checks at the end cover the whole sequence.
TEST_F(FirmwareDialog, RefusalsSayWhyAndSendNothing) {
    dlg_->OnStart();
    EXPECT_TRUE(LastMessageSays("Choose at least one image file"));

    // A missing file is refused when it is added, so the table stays empty and Start has nothing
    // to trip over later.
    dlg_->AddImages({(dir_ / "missing.bin").string()});
    EXPECT_TRUE(LastMessageSays("missing.bin does not exist"));
    EXPECT_EQ(dlg_->findChild<QTableWidget*>("images")->rowCount(), 0);

    // Without the inspection tool the image is listed, with the reason.
    dlg_->AddImages({(dir_ / "image.bin").string()});
    // Found by object name; renaming the widget would make this null.
    auto* images = dlg_->findChild<QTableWidget*>("images");
    ASSERT_EQ(images->rowCount(), 1);
    EXPECT_NE(images->item(0, 1)->text().toStdString().find("not installed"), std::string::npos);

    rec_.session = false;
    dlg_->OnStart();
    EXPECT_TRUE(LastMessageSays("No scan is running"));

    // The session is back, so from here the refusal comes from the address. The text after "not
    // sent:" is the one the address callback wrote.
    rec_.session = true;
    rec_.serverAddress.clear();
    rec_.addressProblem = "the chosen adapter has no IPv4 address";
    dlg_->OnStart();
    EXPECT_TRUE(LastMessageSays("not sent: the chosen adapter has no IPv4 address"));

    rec_.serverAddress = "10.9.0.1";
    rec_.serverProblem = "TFTP server not started: another TFTP server is running on this PC";
    dlg_->OnStart();
    EXPECT_TRUE(LastMessageSays("another TFTP server is running on this PC"));

    // Images in the settings folder: the server would refuse that folder.
    rec_.serverProblem.clear();
    rec_.folderProblem =
        "refusing to serve " + dir_.string() + "/: it is the folder of the settings";
    dlg_->OnStart();
    EXPECT_TRUE(LastMessageSays("the job was not sent: refusing to serve"));
    // The folder put to the question is the image's own parent, written without a trailing slash,
    // since it must equal dir_ exactly.
    EXPECT_EQ(rec_.checkedFolder, dir_.string());
    rec_.folderProblem.clear();

    // The file went away after it was chosen.
    fs::remove(dir_ / "image.bin");
    // The image is still in the table, so this passes only if Start looks at the disk again
    // instead of trusting the check made on adding.
    dlg_->OnStart();
    EXPECT_TRUE(LastMessageSays("image.bin does not exist"));

    // Six starts were refused, and none reached sendJob. Empty polls shows that the late refusals
    // did not switch the polling on either.
    EXPECT_TRUE(rec_.codes.empty());
    EXPECT_TRUE(rec_.polls.empty());
    EXPECT_FALSE(dlg_->running());
}

// Runs one job from Start to its end with a success and a failure, feeding the answers by hand as
// the device list would.
TEST_F(FirmwareDialog, SendsTheJobOnceAndFollowsEachTargetToItsEnd) {
    dlg_->AddImages({(dir_ / "image.bin").string()});
    ASSERT_TRUE(dlg_->SelectJobCode(116));
    // The refused code must leave the earlier choice alone: the job below still goes out with 116.
    EXPECT_FALSE(dlg_->SelectJobCode(113));  // not a firmware job
    dlg_->OnStart();
    ASSERT_TRUE(dlg_->running());
    EXPECT_EQ(rec_.codes, std::vector<uint32_t>{116});
    // Both devices go into the job without being picked again in the dialog.
    EXPECT_EQ(rec_.targetCount, 2u);
    EXPECT_EQ(rec_.directories, std::vector<std::string>{dir_.string()});
    EXPECT_EQ(rec_.files, std::vector<std::string>{"image.bin"});
    EXPECT_EQ(rec_.polls, std::vector<bool>{true});
    dlg_->OnStart();  // a second press sends nothing more
    EXPECT_EQ(rec_.codes.size(), 1u);

    struct Answer {
        const std::string& mac;
        const char* status;
        int row;
        const char* shownStatus;
        const char* shownState;
    } answers[] = {
        {kA, "Ready", 0, "Ready", "Waiting"},  // said before it took the job
        {kA, "Downloading", 0, "Downloading", "Running"},
        {kB, "Writing", 1, "Writing", "Running"},
        {kA, "Ready OK", 0, "Ready OK", "Done"},
        {kB, "Writing Fail", 1, "Writing Fail", "Failed"},
    };
    // The bar may stand still but not go back. Each round compares with the value left by the
    // round before.
    int lastValue = 0;
    for (const Answer& a : answers) {
        // Checked before each answer, so the job may not end early: kA is done after the fourth
        // answer, yet the job runs on until kB fails in the fifth.
        EXPECT_TRUE(dlg_->running());
        dlg_->OnStatusAnswer(a.mac, a.status);
        EXPECT_EQ(dlg_->TargetCell(a.row, CFirmwareDlg::kColStatus), a.shownStatus);
        EXPECT_EQ(dlg_->TargetCell(a.row, CFirmwareDlg::kColState), a.shownState);
        EXPECT_GE(dlg_->ProgressValue(), lastValue);
        lastValue = dlg_->ProgressValue();
    }
    EXPECT_FALSE(dlg_->running());
    // A failed target counts as finished work, so the bar is full although one of the two failed.
    EXPECT_EQ(dlg_->ProgressValue(), 100);
    EXPECT_NE(dlg_->MessageText().find("1 of 2 done, 1 failed"), std::string::npos)
        << dlg_->MessageText();
    // The end of the job switched the polling off by itself, before the dialog is closed.
    EXPECT_EQ(rec_.polls, (std::vector<bool>{true, false}));
    dlg_->reject();  // an ended job closes without a question
    EXPECT_EQ(rec_.questions, 0);
    EXPECT_FALSE(dlg_->isVisible());
}

// Closes the same running job twice, first with "no" and then with "yes", on one dialog.
TEST_F(FirmwareDialog, ClosingARunningJobAsksFirst) {
    dlg_->AddImages({(dir_ / "image.bin").string()});
    dlg_->OnStart();
    ASSERT_TRUE(dlg_->running());
    dlg_->reject();
    EXPECT_EQ(rec_.questions, 1);
    EXPECT_TRUE(dlg_->isVisible());  // "no": it stays, and so does the job
    EXPECT_TRUE(dlg_->running());
    rec_.answer = true;
    dlg_->reject();
    EXPECT_EQ(rec_.questions, 2);
    EXPECT_FALSE(dlg_->isVisible());
    // The "no" left the polling on; the "yes" added the single false. A close that stopped polling
    // before asking would show here as an extra entry.
    EXPECT_EQ(rec_.polls, (std::vector<bool>{true, false}));
}

// An image whose name is not a target's model is sent only after a "yes";
// a job with a failure ends as such, and Retry failed sends to that target.
TEST_F(FirmwareDialog, AMismatchedModelAsksAndFailuresEndWithErrorsAndRetry) {
    auto* jobType = dlg_->findChild<QComboBox*>("jobType");
    EXPECT_EQ(jobType->itemText(0), "Firmware update");
    // The job code is kept out of the visible name and appears in the tooltip.
    EXPECT_NE(jobType->itemData(0, Qt::ToolTipRole).toString().indexOf("112"), -1);

    // Set before the image is added, because the description is fetched at that moment.
    rec_.imageName = "KM-R8";
    dlg_->AddImages({(dir_ / "image.bin").string()});
    dlg_->OnStart();
    // One question covers the whole job, and it names the devices that do not match.
    ASSERT_EQ(rec_.asked.size(), 1u);
    EXPECT_NE(rec_.asked[0].find(kB + " is a KM-R16, the image is for KM-R8"), std::string::npos)
        << rec_.asked[0];
    EXPECT_EQ(rec_.asked[0].find(kA), std::string::npos);  // its model matches
    // The "no" stops the job before anything is sent, for the matching device too.
    EXPECT_TRUE(rec_.codes.empty());
    EXPECT_FALSE(dlg_->running());

    rec_.answer = true;
    dlg_->OnStart();
    ASSERT_TRUE(dlg_->running());
    // After the "yes" the mismatched device is included, not left out.
    EXPECT_EQ(rec_.targetCount, 2u);
    // Nothing is listed yet, so the cell shows the version the target was created with.
    EXPECT_EQ(dlg_->TargetCell(0, CFirmwareDlg::kColVersion), "2.0.0");
    dlg_->OnStatusAnswer(kA, "Ready OK");
    dlg_->OnStatusAnswer(kB, "Downloading Fail");
    EXPECT_FALSE(dlg_->running());
    EXPECT_NE(dlg_->MessageText().find("Finished with errors"), std::string::npos)
        << dlg_->MessageText();
    // The search is case-sensitive: the message line starts with a capital, the progress text does
    // not.
    EXPECT_NE(dlg_->ProgressText().find("finished with errors"), std::string::npos);
    // The list shows the new version once the device is back.
    rec_.listed[kA] = "2.1.0";
    // The cell changes once the listed version differs: 2.1.0 is listed against 2.0.0 at the
    // start, and the old one stays in brackets.
    dlg_->RefreshVersions();
    EXPECT_EQ(dlg_->TargetCell(0, CFirmwareDlg::kColVersion), "2.1.0 (was 2.0.0)");

    auto* retry = dlg_->findChild<QPushButton*>("retryFailed");
    // click() does nothing on a disabled button, so this has to hold first. It is enabled here
    // because kB failed.
    ASSERT_TRUE(retry->isEnabled());
    // answer is still true, so a renewed question about kB's model cannot hold the retry back.
    retry->click();
    ASSERT_TRUE(dlg_->running());
    EXPECT_EQ(rec_.codes.size(), 2u);
    // targetCount belongs to the latest job, so 1 here and 2 codes above mean a second, smaller
    // job.
    EXPECT_EQ(rec_.targetCount, 1u);  // only the failed one
    EXPECT_FALSE(retry->isEnabled());
    dlg_->OnStatusAnswer(kB, "Ready OK");
    EXPECT_FALSE(dlg_->running());
    // The outcome of the first job must not linger: once kB succeeds, both texts are free of
    // errors.
    EXPECT_EQ(dlg_->MessageText().find("errors"), std::string::npos) << dlg_->MessageText();
    EXPECT_EQ(dlg_->ProgressText().find("errors"), std::string::npos);
}

// The main window closes only after each running job's dialog said yes.
TEST(FirmwareDialogWindow, ClosingTheWindowAsksForARunningJob) {
    // This test has no fixture, so it makes and removes its own folder, under a different name
    // from the fixture's.
    auto dir = fs::temp_directory_path() / ("kelmora-fwwin-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "image.bin") << "not really an image";
    QWidget window;
    Recorder rec;
    // Both dialogs are children of the window, which deletes them and is where CloseRunningJobs
    // looks for them. They share one Recorder, so its question count is the sum for both.
    auto* idle = new CFirmwareDlg({{kA, "10.9.0.101", "KM-R8", "2.0.0"}}, rec.Ops(), {}, &window);
    auto* busy = new CFirmwareDlg({{kB, "10.9.0.102", "KM-R8", "2.0.0"}}, rec.Ops(), {}, &window);
    busy->AddImages({(dir / "image.bin").string()});
    busy->OnStart();
    ASSERT_TRUE(busy->running());
    EXPECT_FALSE(idle->running());

    // A single "no" makes the result false, and the job goes on as before.
    EXPECT_FALSE(CFirmwareDlg::CloseRunningJobs(&window));  // "no"
    EXPECT_EQ(rec.questions, 1);
    EXPECT_TRUE(busy->running());
    rec.answer = true;
    EXPECT_TRUE(CFirmwareDlg::CloseRunningJobs(&window));
    EXPECT_EQ(rec.questions, 2);  // the idle dialog asked nothing
    EXPECT_FALSE(busy->running());
    // With no job left the answer is true at once, and the count stays at 2.
    EXPECT_TRUE(CFirmwareDlg::CloseRunningJobs(&window));
    EXPECT_EQ(rec.questions, 2);
    fs::remove_all(dir);
}

}  // namespace

// Google Test takes its own flags out of argv first, then Qt gets the rest. The QApplication must
// exist before any test creates a widget and live until the last one has ended.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
