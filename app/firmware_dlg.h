// The firmware dialog, opened by the main window's "Firmware Update" button
// for the checked devices: the operator chooses image files (each described
// by veyra-fwinspect where it is installed), a job type and the order of the
// rollout, and starts. The dialog starts the built-in TFTP server and runs
// the job through the rollout engine: the engine says who gets the job when
// (a ring never loses two members at once unless the operator chooses so)
// and verifies every end from the server's transfers and the scan; the
// dialog feeds it, sends the jobs it hands out and shows one row per target.
#pragma once

#include "app/firmware_image_info.h"
#include "app/firmware_job_model.h"
#include "app/message_box.h"
#include "core/rollout_engine.h"
#include "dialogs/message_sink.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;

namespace kelmora::app {

class CFirmwareDlg : public QDialog {
    Q_OBJECT
  public:
    // The operator's answer when an image does not match some targets' model.
    enum class ModelAnswer { Cancel, SendAnyway, SkipMismatched };

    // What the dialog needs from the window; the window wires each to its own
    // command path, tests put recorders in.
    struct Operations {
        // A capture session is open (the scan runs), so the job can go out.
        std::function<bool()> sessionOpen;
        // The PC address the job names as its TFTP server (the adapter the
        // scan runs on); empty with *problem set when there is none to name.
        std::function<std::string(std::string* problem)> serverAddress;
        // The adapter the job goes out on, for the report.
        std::function<std::string()> adapterName;
        // Starts the built-in TFTP server (code 111); empty when it runs and
        // listens, else the reason it does not.
        std::function<std::string()> startServer;
        // Why the TFTP server would refuse to serve the job's folder (it is
        // or holds the folder of the program's settings or logs), else empty.
        std::function<std::string(const std::string& folder)> folderProblem;
        // Sends the job with its copy-data code (112, 115, 116, 117, 129).
        std::function<void(const FwJobRecord& job, uint32_t code)> sendJob;
        // Status polls on (true) while a job runs, off (false) when it is over.
        std::function<void(bool on)> statusPolls;
        // Describes an image file.
        std::function<FirmwareImageInfo(const std::string& path)> describe;
        // Asks a yes/no question (closing a running job); true for yes.
        std::function<bool(const std::string& question)> confirm;
        // The confirmation before a job starts: every device with its
        // location and old -> new version, the checked rows the filter hides
        // named apart (the window's MessageBoxSeam::Confirm). Unset: none.
        std::function<ConfirmAnswer(const Confirmation& confirmation)> confirmStart;
        // Asks what to do about targets the image is not for; unset: the
        // dialog's own box (ModelQuestionBox).
        std::function<ModelAnswer(const std::string& question)> askModel;
        // The firmware version the device list shows for a MAC now; empty
        // when it is not listed.
        std::function<std::string(const std::string& mac)> currentVersion;
        // The scan's devices as facts: these MACs and their rings' members.
        std::function<std::vector<core::RolloutDeviceFacts>(const std::vector<std::string>& macs)>
            deviceFacts;
        // The TFTP server's transfers published after `since`; *nextSeq is
        // where to ask from next time.
        std::function<std::vector<core::RolloutTransfer>(uint64_t since, uint64_t* nextSeq)>
            transfersSince;
        // One extra scan request soon: a device is awaited.
        std::function<void()> requestScan;
        // The scan's own link on the dialog's clock: while it is down the
        // engine holds its clocks and sends nothing.
        std::function<core::RolloutLink()> scanLink;
        // The scan's auto stop waits (true) while a job runs.
        std::function<void(bool hold)> holdAutoStop;
        // The rollout's clock in seconds (the facts' clock); unset: core::SteadySeconds.
        std::function<double()> clock;
        // Keep the image folder, the images and the rollout choices for the
        // next dialog (QSettings "Kelmora"/"veyra", keys under "firmware/").
        bool rememberChoices = false;
    };
    struct Target {
        std::string mac, ip, model, version;
    };

    CFirmwareDlg(std::vector<Target> targets, Operations operations, dialogs::MessageSink messages,
                 QWidget* parent = nullptr);
    ~CFirmwareDlg() override;

    // Checked rows the list's filter hides: left out, the first message says
    // how many, and the start's confirmation names them and lets the operator
    // include them.
    void SetHiddenTargets(std::vector<Target> hidden);
    // Adds image files (what the file chooser returns); a file that does not
    // exist is refused with a message.
    void AddImages(const std::vector<std::string>& paths);
    void OnAddImages();  // the file chooser
    void OnRemoveImage();
    // The folder the file chooser opens in: the last one images came from.
    std::string ImageFolder() const { return folder_; }
    // Chooses the job by its copy-data code; false when the code is not offered.
    bool SelectJobCode(uint32_t code);
    // The rollout settings the dialog's controls give.
    core::RolloutSettings ChosenSettings() const;
    void OnStart();
    // Runs the job again for the targets that did not end done (failed, not
    // verified, skipped by their ring), once the job has ended.
    void OnRetryFailed();
    // Reads each target's version from the list again (after a refresh).
    void RefreshVersions();
    // A status answer heard by the window (its sink path), on the window thread.
    void OnStatusAnswer(const std::string& mac, const std::string& status);
    // Feeds the engine once: transfers, facts, the time; sends what it hands
    // out. The dialog's timer calls it every 250 ms while a job runs.
    void OnTick();

    // The question about mismatched models with its three buttons, Cancel
    // the default and the escape button (Enter and Esc cancel); and the
    // answer its clicked button gives.
    static std::unique_ptr<QMessageBox> ModelQuestionBox(QWidget* parent,
                                                         const std::string& question);
    static ModelAnswer AnswerOf(const QMessageBox& box);

    // Replaces the yes/no question asked before closing a running job (tests answer it).
    void SetConfirm(std::function<bool(const std::string&)> confirm) {
        ops_.confirm = std::move(confirm);
    }

    bool running() const { return running_; }
    // Before the window closes: each firmware dialog of it with a running job
    // asks, as closing it directly does. False when one of them is kept open.
    static bool CloseRunningJobs(QWidget* window);
    // The engine of the job running or ended last; null before the first Start.
    const core::RolloutEngine* engine() const { return engine_.get(); }
    // The texts of the target table's cells and the message line.
    std::string TargetCell(int row, int column) const;
    int RowOfMac(const std::string& mac) const;  // -1 when not listed
    int TargetRows() const;
    std::string MessageText() const;
    // The line naming the TFTP server the devices fetch from.
    std::string ServerText() const;
    int ProgressValue() const;
    // What the progress bar reads ("100% - finished with errors").
    std::string ProgressText() const;
    // The JSON report of the last job that ended; empty before, or when it
    // could not be written.
    std::string ReportPath() const { return reportPath_; }

    enum TargetColumn {
        kColMac,
        kColIp,
        kColRing,
        kColOrder,
        kColLocation,
        kColModel,
        kColVersion,
        kColNewVersion,
        kColState,
        kColServed,
        kColReason,
        kTargetColumns
    };

  protected:
    void done(int result) override;

  private:
    // A target as the table shows it.
    struct Shown {
        core::RolloutRow row;
        std::string versionNow;
        bool inJob = false;  // a job has included it (sent or skipped)
    };

    void ShowError(const std::string& text);
    void ShowMessage(const dialogs::UiText& text);  // shown translated, recorded as written
    void ShowIdleMessage();
    // The rows for `targets`, with ring and location from the scan's facts.
    std::vector<Shown> MakeShown(const std::vector<Target>& targets) const;
    // Asks before the job goes out; the hidden rows join `targets` when the
    // operator includes them. False when the operator says no.
    bool ConfirmStart(std::vector<core::RolloutTarget>* targets);
    // Checks, asks and starts the rollout for `targets`; false when nothing
    // went out. A retry asks nothing about models: that was decided.
    bool StartRollout(std::vector<core::RolloutTarget> targets, bool retry);
    // Sends the groups the engine hands out, then MergeRows.
    void Dispatch();
    void MergeRows();
    // The model question when an image is not for some targets; false when
    // nothing is to be sent. Skip mismatched moves them to *skipped.
    bool AskAboutModels(std::vector<core::RolloutTarget>* targets,
                        std::vector<core::RolloutRow>* skipped);
    void ShowRows();
    void SizeColumns();
    void FitToScreen();
    double Now() const;
    void Finish(bool abandoned);
    void WriteJobReport();
    void UpdateExpectedVersions();
    void SaveChoices() const;
    void RestoreChoices();
    std::vector<DescribedImage> Described() const;
    Shown* Find(const std::string& mac);

    std::vector<Target> targets_;
    Operations ops_;
    dialogs::MessageSink messages_;
    std::vector<FirmwareImageChoice> images_;
    std::vector<FirmwareImageInfo> infos_;  // each image's description
    std::vector<Shown> shown_;              // in table order
    std::string folder_;
    std::vector<Shown> hidden_;  // checked rows the filter hides, left out
    bool restoring_ = false;     // no saving while the remembered choices are read

    // The job: fixed at the first Start, reused by every retry.
    std::unique_ptr<core::RolloutEngine> engine_;
    core::RolloutJob job_;
    core::RolloutSettings settings_;
    uint32_t code_ = 0;
    std::string server_;
    std::vector<std::string> factMacs_;      // every target, for the facts asked
    std::vector<core::RolloutRow> skipped_;  // this job's targets skipped for their model
    uint64_t transferSeq_ = 0;
    double lastFactsSec_ = -1;
    double jobStartSec_ = 0;
    bool running_ = false;
    std::string problem_;  // a job that could not go out during the rollout
    std::string reportPath_, reportProblem_;

    QTableWidget* imageTable_ = nullptr;
    QTableWidget* targetTable_ = nullptr;
    QComboBox* jobType_ = nullptr;
    QComboBox* policy_ = nullptr;
    QSpinBox* atATime_ = nullptr;
    QCheckBox* stopRing_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* retry_ = nullptr;
    QPushButton* close_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* serverLine_ = nullptr;
    QTimer* tick_ = nullptr;
};

}  // namespace kelmora::app
