// The firmware dialog on the offscreen platform against recorded operations
// and a fake scan (facts, the TFTP server's transfers, a clock the test
// moves): each refusal says why and sends nothing; the rollout's choices
// reach the engine; the model question has three answers with Cancel the
// default; a device is done only once verified, a retry follows its devices
// to the end, every job leaves a report; the choices are remembered; the rows
// fit the screen; closing a running job asks first.
#include "app/firmware_dlg.h"
#include "app/device_list_view.h"
#include "app/veyradlg.h"
#include "laptop_screen.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace {

namespace fs = std::filesystem;
using kelmora::app::CFirmwareDlg;
using kelmora::core::RolloutDeviceFacts;
using kelmora::core::RolloutPolicy;
using kelmora::core::RolloutTransfer;
using Answer = CFirmwareDlg::ModelAnswer;

const std::string kA = "02-4B-4D-00-00-01", kB = "02-4B-4D-00-00-02";

// Empty until main sets it, so it must not be read during static initialisation.
fs::path g_tmp;  // this run's own folder: settings, reports, images

std::string MacText(const uint8_t* m) {
    // Six bytes of two digits, five dashes and the closing zero make 12 + 5 + 1 = 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", m[0], m[1], m[2], m[3], m[4],
                  m[5]);
    return text;
}

// A device as the scan hears it; outside rings unless given a ring.
RolloutDeviceFacts Device(const std::string& mac, const std::string& ip,
                          const std::string& version = "2.0.0", int ring = 0, int order = 0,
                          bool blocking = false) {
    RolloutDeviceFacts f;
    f.mac = mac;
    f.ip = ip;
    f.model = "KM-R8";
    f.version = version;
    // With ring 0 the ring fields keep their defaults. In a ring, order 1 gets role 1 and the
    // other orders get role 2.
    if (ring != 0) {
        f.ringRole = order == 1 ? 1 : 2;
        f.ringNo = ring;
        f.ringOrder = order;
        // Both ring ports are up whatever the order; the caller marks the blocked port on the
        // member it chooses.
        f.portALink = f.portBLink = true;
        f.portABlocking = blocking;
    }
    return f;
}

// Stands in for all that the dialog reaches outside itself. Some fields are answers a test sets
// beforehand, the others are logs it reads afterwards. The callbacks from Ops hold a pointer to
// this object, so it must outlive the dialog and stay at its address; assigning a fresh Recorder
// to it resets the state and keeps those pointers good.
struct Recorder {
    bool session = true;
    std::string serverAddress = "10.9.0.1", addressProblem;
    std::string serverProblem;
    std::string folderProblem, checkedFolder;
    std::vector<std::string> messages;
    std::vector<uint32_t> codes;
    // One entry per call of sendJob, so the size tells how many jobs went out and entry 0 is the
    // first group.
    std::vector<std::vector<std::string>> jobs;  // each job's targets
    std::vector<std::string> directories, files;
    std::vector<bool> polls, holds;
    int questions = 0, scanRequests = 0, describes = 0;
    // "No" by default: a test that wants a running job to close must set this to true first.
    bool answer = false;
    std::vector<std::string> modelQuestions;
    // The start's confirmations and the answers to give them, in order (then Yes).
    std::vector<kelmora::app::Confirmation> confirmations;
    std::vector<kelmora::app::ConfirmAnswer> startAnswers;
    // Read once, when Ops() builds the callbacks, so it must be set before the dialog is opened.
    bool confirmStart = false;  // wire the start's confirmation
    Answer modelAnswer = Answer::Cancel;
    std::string imageName;  // what the inspection tool names the image; empty: no tool
    std::string imageVersion = "2.1.0";
    std::map<std::string, std::string> listed;  // the list's version per MAC
    // The fake scan: every device heard now, whenever asked; and the server's journal.
    double now = 1000;
    // Keyed by MAC, so hearing a device again replaces what was known of it.
    std::map<std::string, RolloutDeviceFacts> fleet;
    std::set<std::string> rebooting;  // not heard meanwhile
    // Kept in order with seq running 1, 2, 3 and so on. transfersSince relies on this, so an entry
    // pushed by hand must carry the next number too.
    std::vector<RolloutTransfer> journal;

    void Hear(const RolloutDeviceFacts& f) { fleet[f.mac] = f; }
    // The server served `file` whole to `ip`.
    void Served(const std::string& ip, const std::string& file, uint64_t size) {
        RolloutTransfer t;
        // Numbers start at 1, so a reader that has seen nothing and asks for what came after 0
        // gets the first entry.
        t.seq = journal.size() + 1;
        t.client = ip;
        t.file = file;
        t.ended = t.complete = true;
        t.bytes = t.total = size;
        t.atSec = now;
        journal.push_back(t);
    }

    // The callbacks read the fields when they are called, not now, so a test can change an answer
    // while the dialog is open. The confirmation of the start is the exception: whether it is
    // wired at all is settled here.
    CFirmwareDlg::Operations Ops() {
        CFirmwareDlg::Operations ops;
        ops.sessionOpen = [this] { return session; };
        // The address and the problem are independent fields; a test that wants a refusal clears
        // the one and sets the other.
        ops.serverAddress = [this](std::string* problem) {
            *problem = addressProblem;
            return serverAddress;
        };
        ops.adapterName = [] { return std::string("{veth-test}"); };
        ops.startServer = [this] { return serverProblem; };
        ops.folderProblem = [this](const std::string& folder) {
            // Noted before the answer, so a test can check which folder was asked about even when
            // it is refused.
            checkedFolder = folder;
            return folderProblem;
        };
        // Turns the job's arrays back into text, reading no further than targetCount and
        // itemCount. Targets are grouped per job, while directories and files are flat lists with
        // one entry per image.
        ops.sendJob = [this](const kelmora::app::FwJobRecord& job, uint32_t code) {
            codes.push_back(code);
            std::vector<std::string> macs;
            for (uint32_t i = 0; i < job.targetCount; ++i)
                macs.push_back(MacText(job.targets[i]));
            jobs.push_back(macs);
            for (uint32_t i = 0; i < job.itemCount; ++i) {
                directories.push_back(job.items[i].directory);
                files.push_back(job.items[i].fileName);
            }
        };
        ops.statusPolls = [this](bool on) { polls.push_back(on); };
        ops.describe = [this](const std::string&) {
            ++describes;
            // The path is ignored: while imageName is set, each image is described with the same
            // name and version.
            kelmora::app::FirmwareImageInfo info;
            if (imageName.empty()) {
                info.problem = "veyra-fwinspect is not installed: no description";
            } else {
                info.described = true;
                info.name = imageName;
                info.version = imageVersion;
            }
            return info;
        };
        ops.confirm = [this](const std::string&) {
            ++questions;
            return answer;
        };
        // Left unset otherwise, and then a start goes ahead without this question, as the tests
        // that do not ask for it rely on.
        if (confirmStart)
            ops.confirmStart = [this](const kelmora::app::Confirmation& c) {
                // Recorded before it is answered, so a question answered "no" is in the log as
                // well.
                confirmations.push_back(c);
                if (startAnswers.empty())
                    return kelmora::app::ConfirmAnswer::kYes;
                const auto next = startAnswers.front();
                // An answer is used up once given. With {kIncludeHidden, kYes} the first question
                // gets the one and the second question the other.
                startAnswers.erase(startAnswers.begin());
                return next;
            };
        ops.askModel = [this](const std::string& question) {
            modelQuestions.push_back(question);
            return modelAnswer;
        };
        ops.currentVersion = [this](const std::string& mac) {
            // A MAC that is not listed gives an empty version. find is used because operator[]
            // would add the MAC to the map.
            auto it = listed.find(mac);
            return it == listed.end() ? std::string() : it->second;
        };
        ops.deviceFacts = [this](const std::vector<std::string>&) {
            std::vector<RolloutDeviceFacts> out;
            // Bound by value, so stamping heardSec below changes the copy and leaves the fleet as
            // the test set it.
            for (auto [mac, f] : fleet) {
                // A rebooting device is missing from the answer altogether, rather than reported
                // with an old time.
                if (rebooting.count(mac))
                    continue;
                f.heardSec = now;
                out.push_back(f);
            }
            return out;
        };
        // Gives the entries numbered above `since`, and in *next the number to ask from the next
        // time. With three entries and since = 1 it returns 2 and 3 and sets *next to 3. The
        // journal's size serves as the last number because the numbers have no gaps.
        ops.transfersSince = [this](uint64_t since, uint64_t* next) {
            std::vector<RolloutTransfer> out;
            for (const RolloutTransfer& t : journal)
                if (t.seq > since)
                    out.push_back(t);
            *next = journal.size();
            return out;
        };
        ops.requestScan = [this] { ++scanRequests; };
        ops.holdAutoStop = [this](bool hold) { holds.push_back(hold); };
        // Time stands still unless a test moves it, so a timeout can be reached without waiting.
        ops.clock = [this] { return now; };
        return ops;
    }
};

// "firmware-20270102-153012.json", or "...-2.json" for a second in the same second.
bool ReportName(const std::string& name) {
    // The length is checked before the iterators are formed, so a short name gives false instead
    // of reading past its end.
    auto digits = [&](size_t at, size_t n) {
        return name.size() >= at + n &&
               std::all_of(name.begin() + long(at), name.begin() + long(at + n), ::isdigit);
    };
    // "firmware-" fills 0 to 8, the date 9 to 16, a dash 17, the time 18 to 23 and ".json" 24 to
    // 28, which makes 29 characters. With "-2" the name has 31: a dash at 24, then 31 - 30 = 1
    // digit from 25. The length is tested before size() - 5, which would wrap round on a shorter
    // name.
    return name.rfind("firmware-", 0) == 0 && digits(9, 8) && name.size() > 17 && name[17] == '-' &&
           digits(18, 6) && name.size() >= 29 && name.compare(name.size() - 5, 5, ".json") == 0 &&
           (name.size() == 29 || (name[24] == '-' && digits(25, name.size() - 30)));
}

// Removing the group takes the keys under it along, so choices remembered by one test do not
// change the defaults another test expects. main points the settings at this run's folder before
// this can run.
void ForgetChoices() {
    QSettings(QStringLiteral("Kelmora"), QStringLiteral("veyra"))
        .remove(QStringLiteral("firmware"));
}

// The usual course is to set the answers in rec_, call Open, add an image, press Start, and then
// play the devices with OnStatusAnswer, Served and Tick, or with Update for a whole good run. The
// dialog sees devices, transfers and time through rec_ alone, so a test steers the rollout by
// changing rec_ and ticking.
class FirmwareDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        ForgetChoices();
        // A fresh folder per test, images-1 first, so an image removed by one test is not missed
        // by the next.
        dir_ = g_tmp / ("images-" + std::to_string(++serial_));
        fs::create_directories(dir_);
        image_ = (dir_ / "image.bin").string();
        // The stream is a temporary and closes at the end of this statement, so the file is whole
        // before a dialog looks at it. Its 3000 bytes are the size that Update reports as served.
        std::ofstream(image_) << std::string(3000, 'x');
        rec_.Hear(Device(kA, "10.9.0.101"));
        rec_.Hear(Device(kB, "10.9.0.102"));
    }
    void TearDown() override {
        // Set before the dialog goes, so that a question put while it closes over a running job is
        // answered "yes".
        rec_.answer = true;
        dlg_.reset();
        fs::remove_all(dir_);
    }
    // The default kB is a KM-R16 as a target although the fake scan reports both devices as KM-R8.
    // The test of mismatched models builds on the model given here.
    void Open(std::vector<CFirmwareDlg::Target> targets = {{kA, "10.9.0.101", "KM-R8", "2.0.0"},
                                                           {kB, "10.9.0.102", "KM-R16", "2.0.0"}}) {
        dlg_ = std::make_unique<CFirmwareDlg>(std::move(targets), rec_.Ops(),
                                              [this](const kelmora::dialogs::UiText& text) {
                                                  rec_.messages.push_back(text.Source());
                                              });
        dlg_->show();
    }
    // Asks for the text in both places: the message handed to the callback and the one the dialog
    // shows. An empty log gives false before back() is reached.
    bool LastMessageSays(const std::string& text) const {
        return !rec_.messages.empty() && rec_.messages.back().find(text) != std::string::npos &&
               dlg_->MessageText().find(text) != std::string::npos;
    }
    std::string Cell(const std::string& mac, int column) const {
        // The row is looked up on each call because the table is ordered by ring, so a device's
        // row need not be its place in the target list.
        const int row = dlg_->RowOfMac(mac);
        return row < 0 ? "(no row)" : dlg_->TargetCell(row, column);
    }
    void Tick(double seconds = 1) {
        // The clock moves before the tick, so the dialog's work in this tick sees the new time.
        rec_.now += seconds;
        dlg_->OnTick();
    }
    // A device that takes the job, is served the whole image, writes, reboots,
    // says Ready OK and comes back with the image's version.
    void Update(const std::string& mac, const std::string& ip) {
        // The order is the point here. The whole transfer must be in the journal, with a tick to
        // fetch it, before the device claims to be done; without it the same words end as not
        // verified.
        dlg_->OnStatusAnswer(mac, "Downloading");
        Tick();
        rec_.Served(ip, "image.bin", 3000);
        Tick();
        dlg_->OnStatusAnswer(mac, "Writing");
        // Off the scan before it says so; otherwise a tick could still hear the device with its
        // old version while it is supposed to be down.
        rec_.rebooting.insert(mac);
        dlg_->OnStatusAnswer(mac, "Rebooting");
        Tick();
        dlg_->OnStatusAnswer(mac, "Ready OK");
        Tick();  // awaited in the scan
        // Taken as a copy, given the image's version and heard again, so the device's other facts,
        // such as its ring and location, return unchanged.
        RolloutDeviceFacts back = rec_.fleet[mac];
        back.version = rec_.imageVersion;
        rec_.Hear(back);
        // Until this is erased the scan leaves the device out even though its new version is
        // already in the fleet. The tick after it is the one that can find the device back.
        rec_.rebooting.erase(mac);
        Tick();
    }
    std::map<std::string, int> RunsOf(const std::vector<std::string>& macs) const {
        std::map<std::string, int> runs;
        for (const std::string& mac : macs)
            ++runs[mac];
        return runs;
    }

    // Static, because GoogleTest builds a new fixture object for each test and a plain member
    // would start at 0 again.
    static inline int serial_ = 0;
    fs::path dir_;
    std::string image_;
    Recorder rec_;
    // Declared after rec_, so it is destroyed first and its callbacks do not outlive the Recorder
    // they point to.
    std::unique_ptr<CFirmwareDlg> dlg_;
};

TEST_F(FirmwareDialog, RefusalsSayWhyAndSendNothing) {
    Open();
    // From here on the causes are put in place and removed one at a time, so each start gets as
    // far as the next check and the message shows which check refused.
    dlg_->OnStart();
    EXPECT_TRUE(LastMessageSays("Choose at least one image file"));

    // A path that does not exist is turned away when it is added, so the table stays empty.
    dlg_->AddImages({(dir_ / "missing.bin").string()});
    EXPECT_TRUE(LastMessageSays("missing.bin does not exist"));
    EXPECT_EQ(dlg_->findChild<QTableWidget*>("images")->rowCount(), 0);

    // Without the inspection tool the image is listed, with the reason.
    dlg_->AddImages({image_});
    auto* images = dlg_->findChild<QTableWidget*>("images");
    ASSERT_EQ(images->rowCount(), 1);
    EXPECT_NE(images->item(0, 1)->text().toStdString().find("not installed"), std::string::npos);

    rec_.session = false;
    dlg_->OnStart();
    EXPECT_TRUE(LastMessageSays("No scan is running"));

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
    EXPECT_EQ(rec_.checkedFolder, dir_.string());
    rec_.folderProblem.clear();

    // The file went away after it was chosen.
    fs::remove(image_);
    // The row is still in the table, so this shows that Start looks at the file again instead of
    // trusting the look taken when it was added.
    dlg_->OnStart();
    EXPECT_TRUE(LastMessageSays("image.bin does not exist"));

    // None of the refusals got as far as sending, polling or holding the scan open, and no engine
    // was made.
    EXPECT_TRUE(rec_.codes.empty());
    EXPECT_TRUE(rec_.polls.empty());
    EXPECT_TRUE(rec_.holds.empty());
    EXPECT_FALSE(dlg_->running());
    EXPECT_EQ(dlg_->engine(), nullptr);
}

// Two closed rings of three and five devices outside rings: the first jobs
// take one member of each ring and "at a time" of the others, or everyone
// at once; the rows go ring by ring, the devices outside rings last.
TEST_F(FirmwareDialog, ThePolicyAndAtATimeReachTheEngine) {
    // The first job's size follows from these numbers. KeepRingsUp with 2 sends 1 + 1 + 2 = 4
    // devices, Fast with 3 sends 1 + 1 + 3 = 5, and AllAtOnce sends 3 + 3 + 5 = 11, whatever "at a
    // time" says.
    struct Case {
        RolloutPolicy policy;
        int atATime;
        bool stopRing;
        int perRing, outside;
    } cases[] = {
        {RolloutPolicy::KeepRingsUp, 2, true, 1, 2},
        {RolloutPolicy::Fast, 3, false, 1, 3},
        {RolloutPolicy::AllAtOnce, 1, true, 3, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kelmora::core::PolicyName(c.policy));
        // Drops the logs of the case before, and also the two devices SetUp had heard, so the scan
        // knows just the eleven made below.
        rec_ = Recorder();
        std::vector<CFirmwareDlg::Target> targets;
        std::map<std::string, int> ringOf;
        // Ring 2 comes first on purpose: the rows can show 1, 2, 0 only if the dialog orders them
        // itself.
        for (int ring : {2, 1, 0}) {
            for (int order = 1; order <= (ring == 0 ? 5 : 3); ++order) {
                char mac[18];
                std::snprintf(mac, sizeof mac, "02-4B-4D-00-%02X-%02X", ring, order);
                const std::string ip = "10.9." + std::to_string(ring) + "." + std::to_string(order);
                // The second member of each ring has the blocked port. Devices outside rings pass
                // order 0, whatever their number in the loop.
                rec_.Hear(Device(mac, ip, "2.0.0", ring, ring ? order : 0, ring && order == 2));
                targets.push_back({mac, ip, "KM-R8", "2.0.0"});
                ringOf[mac] = ring;
            }
        }
        Open(targets);
        dlg_->AddImages({image_});
        auto* policy = dlg_->findChild<QComboBox*>("policy");
        auto* atATime = dlg_->findChild<QSpinBox*>("atATime");
        auto* stopRing = dlg_->findChild<QCheckBox*>("stopRing");
        EXPECT_EQ(policy->currentText().toStdString(),
                  kelmora::core::PolicyLabel(RolloutPolicy::KeepRingsUp));
        EXPECT_EQ(atATime->value(), kelmora::core::kDefaultAtATime);
        EXPECT_TRUE(stopRing->isChecked());
        for (int i = 0; i < policy->count(); ++i)
            EXPECT_FALSE(policy->itemData(i, Qt::ToolTipRole).toString().isEmpty());
        // Found by its value, not by its position, so the order of the entries in the box does not
        // matter to the test.
        policy->setCurrentIndex(policy->findData(int(c.policy)));
        atATime->setValue(c.atATime);
        stopRing->setChecked(c.stopRing);

        // Before Start the rows already show the scan's rings, in ring order.
        std::vector<int> rings;
        // atoi gives 0 for a cell without a leading number, so the devices outside rings count as
        // 0 in this list.
        for (int r = 0; r < dlg_->TargetRows(); ++r)
            rings.push_back(std::atoi(dlg_->TargetCell(r, CFirmwareDlg::kColRing).c_str()));
        EXPECT_EQ(rings, (std::vector<int>{1, 1, 1, 2, 2, 2, 0, 0, 0, 0, 0}));
        EXPECT_EQ(dlg_->TargetCell(0, CFirmwareDlg::kColOrder), "1");
        EXPECT_EQ(dlg_->TargetCell(10, CFirmwareDlg::kColOrder), "-");

        dlg_->OnStart();
        ASSERT_TRUE(dlg_->running()) << dlg_->MessageText();
        ASSERT_NE(dlg_->engine(), nullptr);
        EXPECT_EQ(dlg_->engine()->settings().policy, c.policy);
        EXPECT_EQ(dlg_->engine()->settings().stopRingOnFailure, c.stopRing);
        // The engine's first group goes out as one job.
        ASSERT_EQ(rec_.jobs.size(), 1u);
        // A ring that got nothing reads as 0 here, so a missing member fails the comparison and
        // not the lookup.
        std::map<int, int> sent;
        for (const std::string& mac : rec_.jobs[0])
            ++sent[ringOf[mac]];
        EXPECT_EQ(sent[1], c.perRing);
        EXPECT_EQ(sent[2], c.perRing);
        EXPECT_EQ(sent[0], c.outside);
        // Once the job runs the choices are locked, as the engine has already taken them.
        for (QWidget* w : std::initializer_list<QWidget*>{policy, atATime, stopRing})
            EXPECT_FALSE(w->isEnabled());
        EXPECT_EQ(rec_.holds, std::vector<bool>{true});
        EXPECT_EQ(rec_.polls, std::vector<bool>{true});
        EXPECT_NE(dlg_->MessageText().find("estimating the time left"), std::string::npos)
            << dlg_->MessageText();
        // The devices have said nothing since the job went out, so a tick alone must not release
        // the next group.
        dlg_->OnTick();
        EXPECT_EQ(rec_.jobs.size(), 1u);  // nothing more until a device gets on
        rec_.answer = true;
        // The dialog is destroyed in the middle of a job and must still let go of the hold on the
        // scan.
        dlg_.reset();
        EXPECT_EQ(rec_.holds, (std::vector<bool>{true, false}));
    }
}

// sendEvent delivers the key at once, so the widget has handled it when this returns.
void PressKey(QWidget* w, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

// Enter and Esc cancel: a stray key never sends an image to the wrong model.
TEST(FirmwareModelQuestion, HasThreeAnswersAndCancelIsTheDefault) {
    // One way to answer per row: the two keys must land on Cancel, and the other answers take a
    // click on their own button.
    struct Press {
        std::function<void(QMessageBox*)> act;
        Answer answer;
    } presses[] = {
        {[](QMessageBox* b) { PressKey(b, Qt::Key_Return); }, Answer::Cancel},
        {[](QMessageBox* b) { PressKey(b, Qt::Key_Escape); }, Answer::Cancel},
        {[](QMessageBox* b) { b->findChild<QPushButton*>("skipMismatched")->click(); },
         Answer::SkipMismatched},
        {[](QMessageBox* b) { b->findChild<QPushButton*>("sendAnyway")->click(); },
         Answer::SendAnyway},
    };
    for (const Press& p : presses) {
        auto box =
            CFirmwareDlg::ModelQuestionBox(nullptr, "02-… is a KM-R16, the image is for KM-R8");
        ASSERT_EQ(box->buttons().size(), 3);
        EXPECT_EQ(box->defaultButton()->text(), box->button(QMessageBox::Cancel)->text());
        EXPECT_EQ(box->escapeButton(), box->button(QMessageBox::Cancel));
        // Shown without exec(), which would block the test. The events are worked off first, so
        // the box is up before it gets a key or a click.
        box->show();
        QApplication::processEvents();
        p.act(box.get());
        // The answer is read from the box after the press, without a return value from exec().
        EXPECT_EQ(CFirmwareDlg::AnswerOf(*box), p.answer);
    }
}

TEST_F(FirmwareDialog, AMismatchedModelIsSentOnlyAsTheOperatorChooses) {
    // kA's model fits the image and kB's does not, so the three answers send nobody, kA alone, or
    // both.
    struct Case {
        Answer answer;
        std::vector<std::string> sent;
        const char* stateB;
    } cases[] = {
        {Answer::Cancel, {}, "Not started"},
        {Answer::SkipMismatched, {kA}, "Skipped"},
        {Answer::SendAnyway, {kA, kB}, "Sent"},
    };
    for (const Case& c : cases) {
        // rec_ is not replaced between these cases, so the logs that are counted must be emptied
        // by hand. The fleet and the journal carry over.
        rec_.jobs.clear();
        rec_.modelQuestions.clear();
        rec_.modelAnswer = c.answer;
        // Only a described image has a model to compare with; without a name there would be
        // nothing to ask.
        rec_.imageName = "KM-R8";
        Open();
        dlg_->AddImages({image_});
        dlg_->OnStart();
        ASSERT_EQ(rec_.modelQuestions.size(), 1u);
        const std::string& q = rec_.modelQuestions[0];
        EXPECT_NE(q.find(kB + " is a KM-R16, the image is for KM-R8"), std::string::npos) << q;
        EXPECT_EQ(q.find(kA), std::string::npos);  // its model matches
        EXPECT_EQ(dlg_->running(), !c.sent.empty());
        if (c.sent.empty()) {
            EXPECT_TRUE(rec_.jobs.empty());
            EXPECT_NE(dlg_->MessageText().find("not sent"), std::string::npos);
        } else {
            ASSERT_EQ(rec_.jobs.size(), 1u);
            EXPECT_EQ(rec_.jobs[0], c.sent);
        }
        EXPECT_EQ(Cell(kB, CFirmwareDlg::kColState), c.stateB);
        if (c.answer == Answer::SkipMismatched) {
            EXPECT_EQ(Cell(kB, CFirmwareDlg::kColReason),
                      "model KM-R16 does not match the image (KM-R8)");
            // kA done, kB skipped: the end counts it, and the report lists both.
            Update(kA, "10.9.0.101");
            ASSERT_FALSE(dlg_->running()) << dlg_->MessageText();
            // A skipped device counts in the total but not as verified, so one good device out of
            // two still finishes with errors.
            EXPECT_NE(dlg_->MessageText().find("Finished with errors: 1 of 2 verified (1 skipped)"),
                      std::string::npos)
                << dlg_->MessageText();
            std::ifstream report(dlg_->ReportPath());
            const std::string json((std::istreambuf_iterator<char>(report)), {});
            EXPECT_NE(json.find(kB), std::string::npos);
            EXPECT_NE(json.find("does not match the image"), std::string::npos);
        }
        rec_.answer = true;
        dlg_.reset();
    }
}

// A device is done only when the server served it the image and it came
// back with the image's version; the end is said, and the report is written.
// The start asks as IP Setting does: each device with its location and old
// -> new version; a checked row the filter hides is named apart and left out
// unless the operator includes it, and then asked about again.
TEST_F(FirmwareDialog, TheStartNamesEveryDeviceAndTheHiddenRowsApart) {
    using kelmora::app::ConfirmAnswer;
    const std::string kC = "02-4B-4D-00-00-03";
    // In the third case the first question lists two devices with kC apart. The answer to include
    // it brings a second question that counts three.
    struct Case {
        const char* name;
        bool hidden;
        std::vector<ConfirmAnswer> answers;
        std::vector<std::string> headlines;
        size_t hiddenNamed;  // in the first confirmation
        std::vector<std::string> inJob;
    } cases[] = {
        {"nothing hidden", false, {ConfirmAnswer::kYes}, {"Update 2 devices:"}, 0, {kA, kB}},
        {"hidden left out", true, {ConfirmAnswer::kYes}, {"Update 2 devices:"}, 1, {kA, kB}},
        {"hidden included",
         true,
         {ConfirmAnswer::kIncludeHidden, ConfirmAnswer::kYes},
         {"Update 2 devices:", "Update 3 devices (1 of them hidden by the filter):"},
         1,
         {kA, kB, kC}},
        {"no", true, {ConfirmAnswer::kNo}, {"Update 2 devices:"}, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec_ = Recorder();
        // Set ahead of Open, since the callback is wired when the dialog is built.
        rec_.confirmStart = true;
        rec_.imageName = "KM-R8";
        rec_.Hear(Device(kA, "10.9.0.101"));
        rec_.Hear(Device(kB, "10.9.0.102"));
        rec_.Hear(Device(kC, "10.9.0.103"));
        // kB gets no location, so the lines below cover both forms, with the place in brackets and
        // without it.
        rec_.fleet[kA].location = "Hall 1";
        rec_.fleet[kC].location = "Hall 7";
        rec_.startAnswers = c.answers;
        Open({{kA, "10.9.0.101", "KM-R8", "2.0.0"}, {kB, "10.9.0.102", "KM-R8", "2.0.0"}});
        // Told to the dialog after it opens and before Start, which is when the hidden rows are
        // named.
        if (c.hidden)
            dlg_->SetHiddenTargets({{kC, "10.9.0.103", "KM-R8", "1.9.0"}});
        dlg_->AddImages({image_});
        dlg_->OnStart();

        std::vector<std::string> headlines;
        for (const auto& asked : rec_.confirmations)
            headlines.push_back(asked.headline.Source());
        EXPECT_EQ(headlines, c.headlines);
        ASSERT_FALSE(rec_.confirmations.empty());
        const auto& first = rec_.confirmations.front();
        // The old version comes from the target and the new one from the image's description,
        // "2.1.0" in the Recorder.
        EXPECT_EQ(first.lines, (std::vector<std::string>{kA + "  (Hall 1)  2.0.0 -> 2.1.0",
                                                         kB + "  2.0.0 -> 2.1.0"}));
        ASSERT_EQ(first.hidden.size(), c.hiddenNamed);
        if (c.hiddenNamed) {
            // A hidden device shows just its present version, without an arrow, because it is not
            // going to be updated unless it is included.
            EXPECT_EQ(first.hidden[0], kC + "  (Hall 7)  1.9.0");
        }
        if (c.answers.size() > 1) {
            EXPECT_EQ(rec_.confirmations.back().lines.back(), kC + "  (Hall 7)  1.9.0 -> 2.1.0");
        }

        std::vector<std::string> inJob;
        // After "no" there is no engine, and inJob stays empty as that case expects.
        if (dlg_->engine())
            for (const auto& row : dlg_->engine()->Rows())
                inJob.push_back(row.mac);
        // Sorted because the test is about who is in the job, not about the engine's order.
        std::sort(inJob.begin(), inJob.end());
        EXPECT_EQ(inJob, c.inJob);
        EXPECT_EQ(dlg_->running(), !c.inJob.empty());
        // kC gets a row in the table only once it has been included.
        EXPECT_EQ(dlg_->RowOfMac(kC) >= 0, c.inJob.size() == 3);
        if (c.inJob.empty()) {
            EXPECT_TRUE(rec_.codes.empty());
            EXPECT_TRUE(LastMessageSays("The job was not sent."));
        }
        dlg_.reset();
    }
}

TEST_F(FirmwareDialog, AVerifiedRolloutEndsDoneAndWritesItsReport) {
    rec_.imageName = "KM-R8";
    Open({{kA, "10.9.0.101", "KM-R8", "2.0.0"}, {kB, "10.9.0.102", "KM-R8", "2.0.0"}});
    dlg_->AddImages({image_});
    // The choice is refused by a return value, and the earlier one stands: the job below still
    // goes out with 116 after 113 was turned down.
    ASSERT_TRUE(dlg_->SelectJobCode(116));
    EXPECT_FALSE(dlg_->SelectJobCode(113));  // not a firmware job
    EXPECT_EQ(Cell(kA, CFirmwareDlg::kColNewVersion), "2.1.0");
    EXPECT_EQ(Cell(kA, CFirmwareDlg::kColState), "Not started");
    dlg_->OnStart();
    ASSERT_TRUE(dlg_->running());
    EXPECT_TRUE(rec_.modelQuestions.empty());
    EXPECT_EQ(rec_.codes, std::vector<uint32_t>{116});
    EXPECT_EQ(rec_.directories, std::vector<std::string>{dir_.string()});
    EXPECT_EQ(rec_.files, std::vector<std::string>{"image.bin"});
    EXPECT_EQ(Cell(kA, CFirmwareDlg::kColServed), "-");
    dlg_->OnStart();  // a second press sends nothing more
    EXPECT_EQ(rec_.codes.size(), 1u);

    dlg_->OnStatusAnswer(kA, "Downloading");
    // A transfer under way: 1024 bytes are 1.0 KiB and 3000 / 1024 = 2.93 shows as 2.9.
    RolloutTransfer part;
    part.seq = 1;
    part.client = "10.9.0.101";
    part.file = "image.bin";
    part.bytes = 1024;
    part.total = 3000;
    part.atSec = rec_.now;
    // This takes number 1 by hand. The whole transfer that Update adds becomes number 2, so the
    // dialog still gets it as new.
    rec_.journal.push_back(part);
    Tick();
    EXPECT_EQ(Cell(kA, CFirmwareDlg::kColState), "Downloading");
    EXPECT_EQ(Cell(kA, CFirmwareDlg::kColServed), "1.0 of 2.9 KiB");
    Update(kA, "10.9.0.101");
    EXPECT_EQ(Cell(kA, CFirmwareDlg::kColState), "Done");
    EXPECT_EQ(Cell(kA, CFirmwareDlg::kColVersion), "2.1.0");
    EXPECT_TRUE(dlg_->running());
    // With the first device finished there is something to measure by, so the message goes from
    // estimating to a time left.
    EXPECT_NE(dlg_->MessageText().find("1 done"), std::string::npos) << dlg_->MessageText();
    EXPECT_NE(dlg_->MessageText().find(" left."), std::string::npos) << dlg_->MessageText();
    EXPECT_EQ(dlg_->MessageText().find("estimating"), std::string::npos);
    EXPECT_GT(rec_.scanRequests, 0);  // kA's return was awaited
    Update(kB, "10.9.0.102");
    ASSERT_FALSE(dlg_->running()) << dlg_->MessageText();

    EXPECT_EQ(dlg_->ProgressValue(), 100);
    EXPECT_EQ(dlg_->ProgressText().find("errors"), std::string::npos);
    EXPECT_NE(dlg_->MessageText().find("Finished: 2 of 2 verified."), std::string::npos)
        << dlg_->MessageText();
    const std::string path = dlg_->ReportPath();
    EXPECT_NE(dlg_->MessageText().find("Report: " + path), std::string::npos);
    // The folder follows from XDG_DATA_HOME, which main sets to the run's own "data".
    const fs::path reports = g_tmp / "data" / "kelmora" / "reports";
    EXPECT_EQ(fs::path(path).parent_path(), reports);
    EXPECT_TRUE(ReportName(fs::path(path).filename().string())) << path;
    EXPECT_TRUE(fs::exists(fs::path(path).replace_extension(".csv")));
    std::ifstream report(path);
    const std::string json((std::istreambuf_iterator<char>(report)), {});
    for (const std::string& text : {kA, kB, std::string("keep-rings-up"), image_})
        EXPECT_NE(json.find(text), std::string::npos) << text;
    // Switched on once and off once: the second press of Start did not begin polling again.
    EXPECT_EQ(rec_.polls, (std::vector<bool>{true, false}));
    EXPECT_EQ(rec_.holds, (std::vector<bool>{true, false}));
    EXPECT_FALSE(dlg_->findChild<QPushButton*>("retryFailed")->isEnabled());
    dlg_->reject();  // an ended job closes without a question
    EXPECT_EQ(rec_.questions, 0);
    EXPECT_FALSE(dlg_->isVisible());
}

// "Ready OK" with nothing served is no proof: shown as not verified, in red.
TEST_F(FirmwareDialog, AForgedReadyOkIsNotVerified) {
    rec_.imageName = "KM-R8";
    Open({{kA, "10.9.0.101", "KM-R8", "2.0.0"}});
    dlg_->AddImages({image_});
    dlg_->OnStart();
    // The same words as in a good update, but no entry in the journal.
    for (const char* status : {"Downloading", "Writing", "Rebooting", "Ready OK"}) {
        dlg_->OnStatusAnswer(kA, status);
        Tick();
    }
    // The device even returns with the right version, so the missing transfer is the one thing
    // left that can deny it.
    RolloutDeviceFacts back = rec_.fleet[kA];
    back.version = "2.1.0";
    rec_.Hear(back);
    // The verdict may take some ticks. The limit of 15 keeps a job that never ends from hanging
    // the test, and the assertion after the loop then fails.
    for (int i = 0; i < 15 && dlg_->running(); ++i)
        Tick();
    ASSERT_FALSE(dlg_->running());
    EXPECT_EQ(Cell(kA, CFirmwareDlg::kColState), "Not verified");
    EXPECT_NE(Cell(kA, CFirmwareDlg::kColReason).find("has not served image.bin"),
              std::string::npos)
        << Cell(kA, CFirmwareDlg::kColReason);
    auto* targets = dlg_->findChild<QTableWidget*>("targets");
    EXPECT_EQ(targets->item(dlg_->RowOfMac(kA), CFirmwareDlg::kColState)->foreground().color(),
              QColor(192, 0, 0));
    EXPECT_NE(dlg_->MessageText().find("Finished with errors: 0 of 1 verified (1 not verified)"),
              std::string::npos)
        << dlg_->MessageText();
    EXPECT_NE(dlg_->ProgressText().find("finished with errors"), std::string::npos);
    EXPECT_TRUE(dlg_->findChild<QPushButton*>("retryFailed")->isEnabled());
}

// Retry failed runs a fresh rollout for the devices that did not end done and
// follows it to its end: a Fail said before the retry is not its outcome.
TEST_F(FirmwareDialog, RetryFollowsTheRetriedDevicesToTheirEnd) {
    rec_.imageName = "KM-R8";
    Open({{kA, "10.9.0.101", "KM-R8", "2.0.0"}, {kB, "10.9.0.102", "KM-R8", "2.0.0"}});
    dlg_->AddImages({image_});
    dlg_->OnStart();
    ASSERT_EQ(rec_.jobs.size(), 1u);
    Update(kA, "10.9.0.101");
    dlg_->OnStatusAnswer(kB, "Downloading");
    Tick();
    // With kA done and kB failed no device is left to wait for, so the job ends here without a
    // further tick.
    dlg_->OnStatusAnswer(kB, "Writing Fail");
    ASSERT_FALSE(dlg_->running());
    EXPECT_EQ(Cell(kB, CFirmwareDlg::kColState), "Failed");
    const std::string firstReport = dlg_->ReportPath();
    EXPECT_FALSE(firstReport.empty());

    // The device keeps saying its old outcome to every poll.
    dlg_->OnStatusAnswer(kB, "Writing Fail");
    auto* retry = dlg_->findChild<QPushButton*>("retryFailed");
    ASSERT_TRUE(retry->isEnabled());
    Tick();
    retry->click();
    ASSERT_TRUE(dlg_->running());
    ASSERT_EQ(rec_.jobs.size(), 2u);
    EXPECT_EQ(rec_.jobs[1], std::vector<std::string>{kB});  // only the failed one
    // No job code was chosen in this test; the retry uses the same code as the first run.
    EXPECT_EQ(rec_.codes, (std::vector<uint32_t>{112, 112}));
    EXPECT_FALSE(retry->isEnabled());
    // Nothing has been heard from kB in the new run yet, so this answer belongs to the old job and
    // must not end the retry.
    dlg_->OnStatusAnswer(kB, "Writing Fail");  // before it took the new job
    Tick();
    EXPECT_TRUE(dlg_->running());
    EXPECT_EQ(Cell(kB, CFirmwareDlg::kColState), "Sent");
    EXPECT_EQ(Cell(kB, CFirmwareDlg::kColReason), "");
    EXPECT_EQ(Cell(kA, CFirmwareDlg::kColState), "Done");  // kept from the first run

    Update(kB, "10.9.0.102");
    ASSERT_FALSE(dlg_->running()) << dlg_->MessageText();
    EXPECT_EQ(Cell(kB, CFirmwareDlg::kColState), "Done");
    // The end counts kA from the first run and kB from the second, although the second job went to
    // one device.
    EXPECT_NE(dlg_->MessageText().find("Finished: 2 of 2 verified."), std::string::npos)
        << dlg_->MessageText();
    EXPECT_EQ(dlg_->ProgressText().find("errors"), std::string::npos);
    EXPECT_NE(dlg_->ReportPath(), firstReport);  // each job its own report
    EXPECT_TRUE(fs::exists(dlg_->ReportPath()));
    // Each run turns the polling on and off again, so two runs give two pairs.
    EXPECT_EQ(rec_.polls, (std::vector<bool>{true, false, true, false}));
}

TEST_F(FirmwareDialog, RemembersTheFolderImagesAndChoices) {
    // Checked before choices are written: without this setting the test would store them in the
    // real settings of whoever runs it.
    ASSERT_EQ(std::string(std::getenv("XDG_CONFIG_HOME")), (g_tmp / "config").string());
    rec_.imageName = "KM-R8";
    auto open = [&] {
        // Set on the operations before the dialog gets them. The messages go to an empty function,
        // as this test looks at the choices only.
        auto ops = rec_.Ops();
        ops.rememberChoices = true;
        dlg_ = std::make_unique<CFirmwareDlg>(
            std::vector<CFirmwareDlg::Target>{{kA, "10.9.0.101", "KM-R8", "2.0.0"}}, ops,
            [](const kelmora::dialogs::UiText&) {});
    };
    open();
    EXPECT_EQ(dlg_->ImageFolder(), "");
    dlg_->AddImages({image_});
    auto* images = dlg_->findChild<QTableWidget*>("images");
    // Column 4 of the image table holds a spin box. Changing it to 7 shows that a value set for a
    // single image is kept along with its path.
    qobject_cast<QSpinBox*>(images->cellWidget(0, 4))->setValue(7);
    auto* policy = dlg_->findChild<QComboBox*>("policy");
    policy->setCurrentIndex(policy->findData(int(RolloutPolicy::Fast)));
    dlg_->findChild<QSpinBox*>("atATime")->setValue(3);
    dlg_->findChild<QCheckBox*>("stopRing")->setChecked(false);
    dlg_->reject();

    // Reset so that the count below covers the reopening alone.
    rec_.describes = 0;
    // The new dialog is built before the assignment destroys the old one, so what it shows must
    // have been saved by reject() and not by the destructor.
    open();
    EXPECT_EQ(dlg_->ImageFolder(), dir_.string());
    images = dlg_->findChild<QTableWidget*>("images");
    ASSERT_EQ(images->rowCount(), 1);
    EXPECT_EQ(images->item(0, 0)->text().toStdString(), image_);
    EXPECT_EQ(images->item(0, 1)->text(), "KM-R8");  // described again
    EXPECT_EQ(rec_.describes, 1);
    EXPECT_EQ(qobject_cast<QSpinBox*>(images->cellWidget(0, 4))->value(), 7);
    const auto chosen = dlg_->ChosenSettings();
    EXPECT_EQ(chosen.policy, RolloutPolicy::Fast);
    EXPECT_EQ(chosen.atATime, 3);
    EXPECT_FALSE(chosen.stopRingOnFailure);
    dlg_->reject();

    // An image deleted since is not offered again; the folder still is.
    fs::remove(image_);
    open();
    EXPECT_EQ(dlg_->findChild<QTableWidget*>("images")->rowCount(), 0);
    EXPECT_EQ(dlg_->ImageFolder(), dir_.string());
    EXPECT_EQ(dlg_->ChosenSettings().policy, RolloutPolicy::Fast);
}

// 39 targets on a 1366x768 screen: the dialog fits, the target table takes
// the room and scrolls to its last row, the buttons stay on the screen.
TEST_F(FirmwareDialog, EveryRowIsReachableOnA1366x768Screen) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The measurements below mean nothing on a screen of another size, so the test stops here if
    // the laptop screen is not in use.
    ASSERT_EQ(screen.size(), QSize(1366, 768)) << "the test's offscreen screen";
    std::vector<CFirmwareDlg::Target> targets;
    for (int i = 1; i <= 39; ++i) {
        char mac[18];
        std::snprintf(mac, sizeof mac, "02-4B-4D-00-01-%02X", i);
        // Splits the devices over two rings: i = 19 gives ring 1 and order 20, i = 20 gives ring 2
        // and order 1.
        RolloutDeviceFacts f =
            Device(mac, "10.9.1." + std::to_string(i), "2.0.0", 1 + i / 20, 1 + i % 20);
        // Longer texts than the other tests use, so the columns have some width to cope with.
        f.location = "Hall " + std::to_string(1 + i / 20) + " cabinet " + std::to_string(i);
        rec_.Hear(f);
        targets.push_back({mac, "10.9.1." + std::to_string(i), "KM-R8", "2.0.0"});
    }
    Open(targets);
    dlg_->AddImages({image_});
    // The layout takes effect as the events are handled, so sizes are read after this.
    QApplication::processEvents();
    EXPECT_TRUE(screen.contains(dlg_->frameGeometry()))
        << dlg_->frameGeometry().width() << "x" << dlg_->frameGeometry().height();
    auto* table = dlg_->findChild<QTableWidget*>("targets");
    auto* images = dlg_->findChild<QTableWidget*>("images");
    EXPECT_GT(table->height(), 3 * images->height());
    EXPECT_GT(table->verticalScrollBar()->maximum(), 0);  // 39 rows do not fit: it scrolls
    // Row 38 is the last of the 39, counted from 0. Scrolling to it shows that no row is cut off
    // for good.
    table->scrollToItem(table->item(38, 0));
    EXPECT_TRUE(table->viewport()->rect().contains(table->visualItemRect(table->item(38, 0))));
    for (const char* name : {"start", "close", "retryFailed"}) {
        auto* button = dlg_->findChild<QPushButton*>(name);
        // The button's corner is turned into the dialog's coordinates first, since its own
        // position is relative to its direct parent.
        EXPECT_TRUE(
            dlg_->rect().contains(QRect(button->mapTo(dlg_.get(), QPoint()), button->size())))
            << name;
    }
    // Under Xvfb (QT_QPA_PLATFORM=xcb) this saves the whole screen, to look at.
    if (const char* shot = std::getenv("KELMORA_FW_SIZE_SHOT")) {
        // Several rounds, to give the window system a chance to show and paint the dialog before
        // the picture is taken.
        for (int i = 0; i < 20; ++i)
            QApplication::processEvents();
        dlg_->screen()->grabWindow(0).save(QString::fromLocal8Bit(shot));
    }
}

TEST_F(FirmwareDialog, ClosingARunningJobAsksFirst) {
    Open();
    dlg_->AddImages({image_});
    dlg_->OnStart();
    ASSERT_TRUE(dlg_->running());
    // rec_.answer is still false, so this first question is answered "no".
    dlg_->reject();
    EXPECT_EQ(rec_.questions, 1);
    EXPECT_TRUE(dlg_->isVisible());  // "no": it stays, and so does the job
    EXPECT_TRUE(dlg_->running());
    rec_.answer = true;
    dlg_->reject();
    EXPECT_EQ(rec_.questions, 2);
    EXPECT_FALSE(dlg_->isVisible());
    // The refused close left polling and hold alone; the single "off" came with the second one.
    EXPECT_EQ(rec_.polls, (std::vector<bool>{true, false}));
    EXPECT_EQ(rec_.holds, (std::vector<bool>{true, false}));
    EXPECT_TRUE(fs::exists(dlg_->ReportPath()));  // the rows as they were left
}

// The main window closes only after each running job's dialog said yes.
TEST(FirmwareDialogWindow, ClosingTheWindowAsksForARunningJob) {
    // This test has no fixture, so it clears the remembered choices itself.
    ForgetChoices();
    auto dir = g_tmp / "window";
    fs::create_directories(dir);
    std::ofstream(dir / "image.bin") << "not really an image";
    QWidget window;
    Recorder rec;
    // The window is the parent, so it owns both dialogs, and CloseRunningJobs can be asked about
    // them through it.
    auto* idle = new CFirmwareDlg({{kA, "10.9.0.101", "KM-R8", "2.0.0"}}, rec.Ops(), {}, &window);
    auto* busy = new CFirmwareDlg({{kB, "10.9.0.102", "KM-R8", "2.0.0"}}, rec.Ops(), {}, &window);
    busy->AddImages({(dir / "image.bin").string()});
    busy->OnStart();
    ASSERT_TRUE(busy->running());
    EXPECT_FALSE(idle->running());

    EXPECT_FALSE(CFirmwareDlg::CloseRunningJobs(&window));  // "no"
    EXPECT_EQ(rec.questions, 1);
    EXPECT_TRUE(busy->running());
    rec.answer = true;
    EXPECT_TRUE(CFirmwareDlg::CloseRunningJobs(&window));
    EXPECT_EQ(rec.questions, 2);  // the idle dialog asked nothing
    EXPECT_FALSE(busy->running());
    // With no job running any more it agrees at once and puts no further question.
    EXPECT_TRUE(CFirmwareDlg::CloseRunningJobs(&window));
    EXPECT_EQ(rec.questions, 2);
}

// Firmware Update takes the checked rows the operator sees: a checked row the
// filter hides is left out, and the dialog says so.
TEST(FirmwareDialogWindow, CheckedRowsHiddenByTheFilterAreLeftOutAndNamed) {
    ForgetChoices();
    // Keeps the texts of the message boxes for the test to read, in place of boxes that someone
    // would have to close.
    auto box = std::make_shared<kelmora::app::RecordingMessageBox>();
    kelmora::app::CveyraDlg::Options options;
    // The process number keeps the title apart from that of another run on the same machine.
    options.title = "test-fwdlg-" + std::to_string(::getpid());
    options.messageBox = box;
    // No adapters are reported, so the window does not depend on the network hardware of the PC.
    options.enumerateAdapters = [] {
        return std::optional(std::vector<kelmora::app::CaptureAdapter>{});
    };
    options.readAdapterTable = [] { return std::vector<kelmora::platform::AdapterEntry>{}; };
    kelmora::app::CveyraDlg win(options);
    kelmora::app::DeviceListView& list = *win.deviceList();
    const struct {
        const char* mac;
        const char* location;
    } rows[] = {{"02-4B-4D-00-00-01", "Hall 1"},
                {"02-4B-4D-00-00-02", "Hall 2"},
                {"02-4B-4D-00-00-03", "Hall 2"},
                {"02-4B-4D-00-00-04", "Hall 1"}};
    for (const auto& row : rows) {
        const int r = list.InsertRow(list.RowCount());
        list.SetText(r, kelmora::devlink::kListColMac, row.mac);
        list.SetText(r, kelmora::devlink::kListColModel, "KM-R8");
        list.SetText(r, kelmora::devlink::kListColLocation, row.location);
        list.SetText(r, kelmora::devlink::kListColDeviceType, "0");
        // All four rows are checked, so the filter alone decides which of them are taken.
        list.SetChecked(r, true);
    }
    list.SetFilter(QStringLiteral("Hall 1"));
    win.OnFirmwareUpdate();
    auto* dlg = win.findChild<CFirmwareDlg*>();
    ASSERT_NE(dlg, nullptr);
    std::set<std::string> macs;
    for (int r = 0; r < dlg->TargetRows(); ++r)
        macs.insert(dlg->TargetCell(r, CFirmwareDlg::kColMac));
    EXPECT_EQ(macs, (std::set<std::string>{"02-4B-4D-00-00-01", "02-4B-4D-00-00-04"}));
    // rfind with position 0 can match at the very start only, so this asks that the message begin
    // with the sentence.
    EXPECT_EQ(
        dlg->MessageText().rfind("2 checked devices hidden by the filter are not included.", 0), 0u)
        << dlg->MessageText();
    // Removed at once, so a dialog found after the second call could only be a new one.
    delete dlg;

    // Every checked row hidden: nothing opens, and the window says why.
    for (int r = 0; r < list.RowCount(); ++r)
        list.SetChecked(r, list.ColumnText(r, kelmora::devlink::kListColLocation) == "Hall 2");
    // The filter still shows "Hall 1" while the checks are now on "Hall 2", so no row is both
    // checked and visible.
    win.OnFirmwareUpdate();
    EXPECT_EQ(win.findChild<CFirmwareDlg*>(), nullptr);
    ASSERT_FALSE(box->texts.empty());
    EXPECT_NE(box->texts.back().find("hidden by the filter"), std::string::npos);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Settings and reports in this run's own folder, never the user's; one
    // 1366x768 screen, the laptop size the dialog must fit.
    g_tmp = fs::temp_directory_path() / ("kelmora-fwdlg-" + std::to_string(::getpid()));
    fs::create_directories(g_tmp);
    // Set before the application object and any settings exist, because Qt takes its folders from
    // these variables.
    setenv("XDG_CONFIG_HOME", (g_tmp / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (g_tmp / "data").c_str(), 1);
    kelmora::testing::UseLaptopScreen(g_tmp);
    int rc = 0;
    {
        // The application lives in its own block, so it is gone before the folder with its
        // settings and reports is removed.
        QApplication app(argc, argv);
        rc = RUN_ALL_TESTS();
    }
    fs::remove_all(g_tmp);
    return rc;
}
