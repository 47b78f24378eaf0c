/*
 * Takes a firmware job from the choice of image files to its end for a fixed set of target
 * devices. OnStart and OnRetryFailed collect MACs and hand them to StartJob, which makes its
 * checks before it sends anything. From then on OnStatusAnswer and the one-second OnTick feed
 * progress_, and ShowProgress redraws the table and ends the job through Finish. running_ marks
 * the time between: it blocks image edits and second starts, and progress_ is set whenever it is
 * true. Sending, serving and asking the operator go through the callbacks in ops_.
 */
#include "app/firmware_dlg.h"

#include "app/window_widgets.h"

#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include <sys/stat.h>

namespace kelmora::app {

namespace {

// The order has to match the header texts passed to Table in the constructor, since cells are set
// by these numbers.
enum ImageColumn { kImgFile, kImgName, kImgVersion, kImgCpu, kImgType, kImageColumns };

// stat follows symbolic links, so a link to a regular file passes, while a directory, a device or
// a missing path fails. StartJob hands this test to BuildDialogJob, because a file may have gone
// since it was added.
bool RegularFileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

QTableWidget* Table(QWidget* parent, const QStringList& headers, const char* name) {
    auto* t = new QTableWidget(0, int(headers.size()), parent);
    t->setObjectName(QString::fromLatin1(name));
    t->setHorizontalHeaderLabels(headers);
    t->verticalHeader()->hide();
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->horizontalHeader()->setStretchLastSection(true);
    return t;
}

}  // namespace

CFirmwareDlg::CFirmwareDlg(std::vector<Target> targets, Operations operations,
                           dialogs::MessageSink messages, QWidget* parent)
    : QDialog(parent),
      targets_(std::move(targets)),
      ops_(std::move(operations)),
      messages_(std::move(messages)) {
    setObjectName(QStringLiteral("FirmwareUpdateDialog"));
    setWindowTitle(QStringLiteral("Firmware Update"));
    auto* layout = new QVBoxLayout(this);

    layout->addWidget(new QLabel(QStringLiteral("Image files"), this));
    imageTable_ = Table(this, {"File", "Name", "Version", "CPU type", "Entry type"}, "images");
    imageTable_->setMaximumHeight(130);
    layout->addWidget(imageTable_);
    auto* imageButtons = new QHBoxLayout;
    add_ = new QPushButton(QStringLiteral("Add images…"), this);
    add_->setObjectName(QStringLiteral("addImages"));
    remove_ = new QPushButton(QStringLiteral("Remove"), this);
    remove_->setObjectName(QStringLiteral("removeImage"));
    imageButtons->addWidget(add_);
    imageButtons->addWidget(remove_);
    imageButtons->addStretch();
    imageButtons->addWidget(new QLabel(QStringLiteral("Job type"), this));
    jobType_ = new QComboBox(this);
    jobType_->setObjectName(QStringLiteral("jobType"));
    for (const FirmwareJobKind& kind : FirmwareJobKinds()) {
        jobType_->addItem(Q(kind.label), kind.code);
        jobType_->setItemData(jobType_->count() - 1, Q(kind.detail), Qt::ToolTipRole);
    }
    imageButtons->addWidget(jobType_);
    layout->addLayout(imageButtons);

    layout->addWidget(new QLabel(QStringLiteral("Devices"), this));
    targetTable_ = Table(this, {"MAC", "IP", "Model", "Version", "Status", "State"}, "targets");
    targetTable_->setRowCount(int(targets_.size()));
    // Row r shows targets_[r], and RefreshVersions relies on it, so the table must not be sorted
    // or lose rows. Every cell gets an item here, which lets later code use item() without a null
    // test.
    for (int r = 0; r < int(targets_.size()); ++r) {
        const Target& t = targets_[size_t(r)];
        const std::string cells[kTargetColumns] = {t.mac,     t.ip, t.model,
                                                   t.version, "-",  "Not started"};
        for (int c = 0; c < kTargetColumns; ++c)
            targetTable_->setItem(r, c, new QTableWidgetItem(Q(cells[c])));
    }
    targetTable_->resizeColumnsToContents();
    targetTable_->setColumnWidth(kColStatus, 140);
    layout->addWidget(targetTable_, 1);

    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("progress"));
    bar_->setRange(0, 100);
    bar_->setValue(0);
    layout->addWidget(bar_);
    server_ = new QLabel(QStringLiteral("TFTP server: named when the job starts"), this);
    server_->setObjectName(QStringLiteral("server"));
    layout->addWidget(server_);
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("message"));
    message_->setWordWrap(true);
    layout->addWidget(message_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    start_ = new QPushButton(QStringLiteral("Start"), this);
    start_->setObjectName(QStringLiteral("start"));
    retry_ = new QPushButton(QStringLiteral("Retry failed"), this);
    retry_->setObjectName(QStringLiteral("retryFailed"));
    retry_->setToolTip(QStringLiteral("Send the same job again to the devices that failed"));
    retry_->setEnabled(false);
    close_ = new QPushButton(QStringLiteral("Close"), this);
    close_->setObjectName(QStringLiteral("close"));
    // QDialog would otherwise let Enter press one of these buttons, for example while the operator
    // types an entry type.
    for (QPushButton* b : {add_, remove_, start_, retry_, close_})
        b->setAutoDefault(false);
    buttons->addWidget(retry_);
    buttons->addWidget(start_);
    buttons->addWidget(close_);
    layout->addLayout(buttons);

    connect(add_, &QPushButton::clicked, this, [this] { OnAddImages(); });
    connect(remove_, &QPushButton::clicked, this, [this] { OnRemoveImage(); });
    connect(start_, &QPushButton::clicked, this, [this] { OnStart(); });
    connect(retry_, &QPushButton::clicked, this, [this] { OnRetryFailed(); });
    connect(close_, &QPushButton::clicked, this, [this] { reject(); });
    // Only created here: StartJob starts it and Finish stops it, so silence is checked once a
    // second and only during a job.
    tick_ = new QTimer(this);
    tick_->setInterval(1000);
    connect(tick_, &QTimer::timeout, this, [this] { OnTick(); });

    message_->setText(QStringLiteral("%1 device(s) checked. Add the image files, choose the job "
                                     "type and press Start.")
                          .arg(targets_.size()));
    resize(760, 520);
}

// A running job ends its polls in done(); a dialog destroyed with its window
// leaves them to the window's teardown.
CFirmwareDlg::~CFirmwareDlg() = default;

// Seconds on the steady clock, so that a change of the system time cannot make devices look
// silent. Every time given to progress_ has to come from here.
double CFirmwareDlg::Now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - epoch_).count();
}

void CFirmwareDlg::ShowError(const std::string& text) {
    message_->setText(Q(text));
    if (messages_)
        messages_(text);
}

std::string CFirmwareDlg::MessageText() const {
    return message_->text().toStdString();
}

std::string CFirmwareDlg::ServerText() const {
    return server_->text().toStdString();
}

std::string CFirmwareDlg::ProgressText() const {
    return bar_->text().toStdString();
}

int CFirmwareDlg::ProgressValue() const {
    return bar_->value();
}

std::string CFirmwareDlg::TargetCell(int row, int column) const {
    const QTableWidgetItem* item = targetTable_->item(row, column);
    return item ? item->text().toStdString() : std::string();
}

void CFirmwareDlg::OnAddImages() {
    const QStringList files = QFileDialog::getOpenFileNames(
        this, QStringLiteral("Choose firmware images"), QString(),
        QStringLiteral("Firmware images (*.bin *.img *.fw);;All files (*)"));
    std::vector<std::string> paths;
    for (const QString& f : files)
        paths.push_back(f.toStdString());
    AddImages(paths);
}

void CFirmwareDlg::AddImages(const std::vector<std::string>& paths) {
    if (running_)
        return;  // the job has gone out with its files
    for (const std::string& path : paths) {
        if (!RegularFileExists(path)) {
            ShowError("The file " + path + " does not exist.");
            continue;
        }
        // Paths are compared as text, so the same file under another spelling counts as new.
        // Holding each path once matters below, where the spin box finds its image by path.
        bool known = false;
        for (const auto& image : images_)
            known |= image.path == path;
        if (known)
            continue;
        const FirmwareImageInfo info =
            ops_.describe ? ops_.describe(path) : FirmwareImageInfo{false, 0, {}, {}, {}, {}};
        // images_, imageNames_ and the table rows run in parallel, one entry each per file, and
        // OnRemoveImage takes the same index out of all three. A file without a description gets
        // an empty name, which keeps the positions aligned.
        images_.push_back({path, kDefaultFirmwareEntryType});
        imageNames_.push_back(info.described ? info.name : std::string());
        const int r = imageTable_->rowCount();
        imageTable_->insertRow(r);
        imageTable_->setItem(r, kImgFile, new QTableWidgetItem(Q(path)));
        if (info.described) {
            imageTable_->setItem(r, kImgName, new QTableWidgetItem(Q(info.name)));
            imageTable_->setItem(
                r, kImgVersion,
                new QTableWidgetItem(
                    Q(info.version + (info.suffix.empty() ? "" : " " + info.suffix))));
            imageTable_->setItem(r, kImgCpu, new QTableWidgetItem(QString::number(info.cpuType)));
        } else {
            imageTable_->setItem(r, kImgName, new QTableWidgetItem(Q(info.problem)));
            imageTable_->setItem(r, kImgVersion, new QTableWidgetItem(QStringLiteral("-")));
            imageTable_->setItem(r, kImgCpu, new QTableWidgetItem(QStringLiteral("-")));
        }
        auto* type = new QSpinBox(imageTable_);
        type->setRange(0, 0x7FFFFFFF);
        type->setValue(int(kDefaultFirmwareEntryType));
        type->setToolTip(QStringLiteral("Entry type number sent with this file"));
        // Captures the path instead of the row number, because removing an earlier image shifts
        // the rows. The value was set before this connection, as images_ already holds the same
        // default.
        connect(type, &QSpinBox::valueChanged, this, [this, path](int v) {
            for (auto& image : images_)
                if (image.path == path)
                    image.type = uint32_t(v);
        });
        imageTable_->setCellWidget(r, kImgType, type);
        if (!info.described)
            message_->setText(Q(path + ": " + info.problem + ". It can be sent all the same."));
    }
    imageTable_->resizeColumnsToContents();
}

void CFirmwareDlg::OnRemoveImage() {
    const int r = imageTable_->currentRow();
    if (running_ || r < 0 || r >= int(images_.size()))
        return;
    images_.erase(images_.begin() + r);
    imageNames_.erase(imageNames_.begin() + r);
    imageTable_->removeRow(r);
}

bool CFirmwareDlg::SelectJobCode(uint32_t code) {
    const int i = jobType_->findData(code);
    if (i < 0)
        return false;
    jobType_->setCurrentIndex(i);
    return true;
}

void CFirmwareDlg::OnStart() {
    if (running_)
        return;
    std::vector<std::string> macs;
    for (const Target& t : targets_)
        macs.push_back(t.mac);
    StartJob(macs);
}

// The last job's progress_ supplies the devices. Only Failed rows are taken, not Silent ones, and
// their MACs are copied because StartJob replaces progress_. Finish leaves the image buttons and
// the job type disabled, so a retry from the dialog's own controls goes out with the same files
// and type.
void CFirmwareDlg::OnRetryFailed() {
    if (running_ || !progress_)
        return;
    std::vector<std::string> macs;
    for (const auto& row : progress_->Rows())
        if (row.kind == FirmwareJobProgress::State::Failed)
            macs.push_back(row.mac);
    if (!macs.empty())
        StartJob(macs);
}

// Checks come first and the server start last; until all have passed, running_, progress_ and the
// buttons are untouched, so a refused start can be tried again. An unset callback counts as no
// problem for the folder and the server start, but as a refusal for the session, the confirmation
// and the server address.
bool CFirmwareDlg::StartJob(const std::vector<std::string>& macs) {
    std::string error;
    auto job = BuildDialogJob(macs, images_, RegularFileExists, &error);
    if (!job) {
        ShowError(error);
        return false;
    }
    if (!ops_.sessionOpen || !ops_.sessionOpen()) {
        ShowError("No scan is running: start the scan first, the job goes out on its adapter.");
        return false;
    }
    const std::string folderProblem =
        ops_.folderProblem ? ops_.folderProblem(job->items[0].directory) : std::string();
    if (!folderProblem.empty()) {
        ShowError("The images' folder cannot be served, the job was not sent: " + folderProblem);
        return false;
    }
    // An image built for another model may leave a device that no longer
    // starts: the operator decides, having been told which.
    std::vector<std::pair<std::string, std::string>> models;
    // Limited to the devices of this job, so a retry asks only about the ones it sends to.
    for (const Target& t : targets_)
        if (std::find(macs.begin(), macs.end(), t.mac) != macs.end())
            models.emplace_back(t.mac, t.model);
    const std::vector<std::string> mismatches = ModelMismatches(models, imageNames_);
    if (!mismatches.empty()) {
        std::string question = "The image does not match the model of " +
                               std::to_string(mismatches.size()) + " device(s):";
        for (const std::string& line : mismatches)
            question += "\n" + line;
        question += "\n\nSend the job to all of them anyway?";
        if (!ops_.confirm || !ops_.confirm(question)) {
            message_->setText(
                QStringLiteral("The job was not sent: the image does not match "
                               "every device's model."));
            return false;
        }
    }
    std::string addressProblem = "no adapter address is known";
    const std::string server =
        ops_.serverAddress ? ops_.serverAddress(&addressProblem) : std::string();
    if (server.empty()) {
        ShowError("The job was not sent: " + addressProblem);
        return false;
    }
    server_->setText(Q("TFTP server: " + server + ", port 69 (the devices fetch the files here)"));
    // The server has to be up before sendJob, because the devices fetch the files from it once
    // they have the job.
    const std::string serverProblem = ops_.startServer ? ops_.startServer() : std::string();
    if (!serverProblem.empty()) {
        ShowError("The TFTP server is not available, the job was not sent: " + serverProblem);
        return false;
    }
    const uint32_t code = jobType_->currentData().toUInt();
    // Set before running_, because OnStatusAnswer and OnTick use progress_ without a null test as
    // soon as running_ is true.
    progress_ = std::make_unique<FirmwareJobProgress>(macs, kSilenceLimitSec, Now());
    running_ = true;
    add_->setEnabled(false);
    remove_->setEnabled(false);
    jobType_->setEnabled(false);
    start_->setEnabled(false);
    retry_->setEnabled(false);
    // Clears the red bar, its format and the red message that an earlier job with failures left
    // behind.
    bar_->setStyleSheet(QString());
    bar_->setFormat(QStringLiteral("%p%"));
    message_->setStyleSheet(QString());
    // The chosen files stay readable; only their entry types are fixed now.
    for (int r = 0; r < imageTable_->rowCount(); ++r)
        if (QWidget* type = imageTable_->cellWidget(r, kImgType))
            type->setEnabled(false);
    // Balanced by statusPolls(false) in Finish, both for a job that ended and for a dialog closed
    // early.
    if (ops_.statusPolls)
        ops_.statusPolls(true);
    // The one callback used without a test, so whoever builds the dialog must supply it. running_
    // is already true, so a status answer that arrives during the call is counted.
    ops_.sendJob(*job, code);
    tick_->start();
    ShowProgress();
    return true;
}

// The comparison is with the version the target was listed with when the dialog was built, also
// after a retry. With "1.0" then and "1.1" now the cell reads "1.1 (was 1.0)"; an equal or unknown
// old version gives just the current text.
void CFirmwareDlg::RefreshVersions() {
    if (!ops_.currentVersion)
        return;
    for (int r = 0; r < targetTable_->rowCount(); ++r) {
        const Target& t = targets_[size_t(r)];
        const std::string now = ops_.currentVersion(t.mac);
        if (now.empty())
            continue;  // not listed right now (a device rebooting)
        targetTable_->item(r, kColVersion)
            ->setText(
                Q(now == t.version || t.version.empty() ? now : now + " (was " + t.version + ")"));
    }
}

// Answers that come in with no job running are dropped. Testing running_ first also keeps
// progress_ from being used before the first job has set it.
void CFirmwareDlg::OnStatusAnswer(const std::string& mac, const std::string& status) {
    if (running_ && progress_->OnStatus(mac, status, Now()))
        ShowProgress();
}

void CFirmwareDlg::OnTick() {
    if (running_ && progress_->CheckSilence(Now()))
        ShowProgress();
}

// Writes only the rows held in progress_: during a retry the devices that are not part of it keep
// their earlier status and colour, and the summary comes from the retry's own devices.
void CFirmwareDlg::ShowProgress() {
    if (!progress_)
        return;
    for (const auto& row : progress_->Rows()) {
        for (int r = 0; r < targetTable_->rowCount(); ++r) {
            if (TargetCell(r, kColMac) != row.mac)
                continue;
            targetTable_->item(r, kColStatus)->setText(Q(row.status));
            targetTable_->item(r, kColState)->setText(Q(row.state));
            using State = FirmwareJobProgress::State;
            // Stays invalid for the other states; the empty QBrush then removes a colour set
            // earlier, such as the red of a device being retried.
            QColor colour;
            if (row.kind == State::Done)
                colour = QColor(0, 128, 0);
            else if (row.kind == State::Failed || row.kind == State::Silent)
                colour = QColor(192, 0, 0);
            for (int c = kColStatus; c <= kColState; ++c)
                targetTable_->item(r, c)->setForeground(colour.isValid() ? QBrush(colour)
                                                                         : QBrush());
        }
    }
    const auto s = progress_->Summarize();
    bar_->setValue(s.percent);
    // With 2 of 3 devices done and 1 failed the text is "2 of 3 done, 1 failed", and at the end
    // "Finished with errors: 2 of 3 done, 1 failed. Retry failed sends the job to it again."
    std::string text = std::to_string(s.done) + " of " + std::to_string(s.total) + " done, " +
                       std::to_string(s.failed) + " failed";
    if (s.silent > 0)
        text += ", " + std::to_string(s.silent) + " not answering for " +
                std::to_string(int(kSilenceLimitSec)) + " s";
    if (progress_->Ended()) {
        if (s.failed == 0) {
            text += ". The update is complete.";
        } else {
            // The end of a job with failures reads as such, in the error colour.
            text = "Finished with errors: " + text + ". Retry failed sends the job to " +
                   (s.failed == 1 ? "it" : "them") + " again.";
            const QString red = QStringLiteral("rgb(192, 0, 0)");
            message_->setStyleSheet(QStringLiteral("color: %1;").arg(red));
            bar_->setFormat(QStringLiteral("%p% - finished with errors"));
            bar_->setStyleSheet(
                QStringLiteral("QProgressBar::chunk { background-color: %1; }").arg(red));
        }
        // Ends the job before the retry button is enabled, since OnRetryFailed does nothing while
        // running_ is true. Later answers and ticks no longer get past their own running_ test.
        Finish();
        retry_->setEnabled(s.failed > 0);
        RefreshVersions();
    } else {
        text += "; the devices fetch the files from the TFTP server.";
    }
    message_->setText(Q(text));
}

// Does nothing when called again, so the polls are switched off once per job. The buttons that
// StartJob disabled stay as they are.
void CFirmwareDlg::Finish() {
    if (!running_)
        return;
    running_ = false;
    tick_->stop();
    if (ops_.statusPolls)
        ops_.statusPolls(false);
}

// Returns true when no job is left running under the window. reject() leads to done(), which may
// ask the operator; a dialog still running afterwards means the answer was no, and the remaining
// dialogs are not asked.
bool CFirmwareDlg::CloseRunningJobs(QWidget* window) {
    for (CFirmwareDlg* dlg : window->findChildren<CFirmwareDlg*>()) {
        if (!dlg->running())
            continue;
        dlg->reject();
        if (dlg->running())
            return false;
    }
    return true;
}

// The Close button, Escape and the title bar's close button all lead here through reject().
// Returning without QDialog::done keeps the dialog open, and with no confirm callback that is the
// outcome for a running job. Finish comes first so that the polls stop with the dialog; the job
// itself is not cancelled.
void CFirmwareDlg::done(int result) {
    if (running_) {
        const bool leave =
            ops_.confirm && ops_.confirm(
                                "The firmware update is still running. Close this window "
                                "anyway? The devices go on with the job, but their "
                                "progress is no longer shown.");
        if (!leave)
            return;
        Finish();
    }
    QDialog::done(result);
}

}  // namespace kelmora::app
