// The firmware dialog, opened by the main window's "Firmware Update" button
// for the checked devices: the operator chooses image files (each described
// by veyra-fwinspect where it is installed) and a job type, and starts. The
// dialog starts the built-in TFTP server, sends the job, and follows each
// target's status answers to Ready or Fail, with one table row per target and
// an overall progress bar.
#pragma once

#include "app/firmware_image_info.h"
#include "app/firmware_job_model.h"
#include "dialogs/message_sink.h"

#include <QDialog>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTimer;

namespace kelmora::app {

class CFirmwareDlg : public QDialog {
    Q_OBJECT
  public:
    // What the dialog needs from the window; the window wires each to its own
    // command path, tests put recorders in.
    struct Operations {
        // A capture session is open (the scan runs), so the job can go out.
        std::function<bool()> sessionOpen;
        // The PC address the job names as its TFTP server (the adapter the
        // scan runs on); empty with *problem set when there is none to name.
        std::function<std::string(std::string* problem)> serverAddress;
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
        // Asks a yes/no question; true for yes.
        std::function<bool(const std::string& question)> confirm;
        // The firmware version the device list shows for a MAC now; empty
        // when it is not listed.
        std::function<std::string(const std::string& mac)> currentVersion;
    };
    struct Target {
        std::string mac, ip, model, version;
    };
    // Seconds without progress after which a target is shown as not answering.
    static constexpr double kSilenceLimitSec = 60;

    CFirmwareDlg(std::vector<Target> targets, Operations operations, dialogs::MessageSink messages,
                 QWidget* parent = nullptr);
    ~CFirmwareDlg() override;

    // Adds image files (what the file chooser returns); a file that does not
    // exist is refused with a message.
    void AddImages(const std::vector<std::string>& paths);
    void OnAddImages();  // the file chooser
    void OnRemoveImage();
    // Chooses the job by its copy-data code; false when the code is not offered.
    bool SelectJobCode(uint32_t code);
    void OnStart();
    // Sends the job again to the targets that failed, once the job has ended.
    void OnRetryFailed();
    // Reads each target's version from the list again (after a refresh).
    void RefreshVersions();
    // A status answer heard by the window (its sink path), on the window thread.
    void OnStatusAnswer(const std::string& mac, const std::string& status);

    // Replaces the yes/no question asked before closing a running job (tests answer it).
    void SetConfirm(std::function<bool(const std::string&)> confirm) {
        ops_.confirm = std::move(confirm);
    }

    bool running() const { return running_; }
    // Before the window closes: each firmware dialog of it with a running job
    // asks, as closing it directly does. False when one of them is kept open.
    static bool CloseRunningJobs(QWidget* window);
    const FirmwareJobProgress* progress() const { return progress_.get(); }
    // The texts of the target table's cells and the message line.
    std::string TargetCell(int row, int column) const;
    std::string MessageText() const;
    // The line naming the TFTP server the devices fetch from.
    std::string ServerText() const;
    int ProgressValue() const;
    // What the progress bar reads ("100% - finished with errors").
    std::string ProgressText() const;

    enum TargetColumn {
        kColMac,
        kColIp,
        kColModel,
        kColVersion,
        kColStatus,
        kColState,
        kTargetColumns
    };

  protected:
    void done(int result) override;

  private:
    void ShowError(const std::string& text);
    // Checks, asks and sends the job to `macs`; false when it did not go out.
    bool StartJob(const std::vector<std::string>& macs);
    void ShowProgress();
    void OnTick();
    double Now() const;
    void Finish();

    std::vector<Target> targets_;
    Operations ops_;
    dialogs::MessageSink messages_;
    std::vector<FirmwareImageChoice> images_;
    std::vector<std::string> imageNames_;  // the name each image describes, or empty
    std::unique_ptr<FirmwareJobProgress> progress_;
    bool running_ = false;
    std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();

    QTableWidget* imageTable_ = nullptr;
    QTableWidget* targetTable_ = nullptr;
    QComboBox* jobType_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* retry_ = nullptr;
    QPushButton* close_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* server_ = nullptr;
    QTimer* tick_ = nullptr;
};

}  // namespace kelmora::app
