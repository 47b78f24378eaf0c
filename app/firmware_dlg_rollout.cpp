// The firmware dialog's running job: the checks before the start, the model
// question, the rollout engine fed from the window's facts and status
// answers, the jobs it hands out, the rows it shows and the report at the end.
#include "app/firmware_dlg.h"

#include "core/journal_entries.h"
#include "core/journal_writer.h"
#include "core/link_down_text.h"

#include "app/firmware_dlg_parts.h"
#include "app/window_widgets.h"
#include "core/rollout_report.h"

#include <QBrush>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <utility>

namespace kelmora::app {

using namespace firmware_dlg;

// Carries a firmware job from the Start button to its report. StartRollout runs the checks and
// questions, builds a new rollout engine and starts the timer. From then on OnTick and
// OnStatusAnswer feed the engine, Dispatch sends the jobs it hands out, MergeRows copies its rows
// into shown_ and ShowRows draws them. Finish ends the run once, writes the report and enables the
// retry. engine_ and running_ together give the phase: no engine before the first start, running_
// true during a job, an engine with running_ false after it.
void CFirmwareDlg::OnStart() {
    if (engine_)
        return;  // one job per dialog; Retry failed runs it again
    std::vector<core::RolloutTarget> targets;
    for (const Shown& s : shown_)
        targets.push_back({s.row.mac, s.row.expectedVersion});
    StartRollout(std::move(targets), false);
}

void CFirmwareDlg::OnRetryFailed() {
    // A retry needs a job that has ended: its engine knows which targets did not end done. The
    // list is taken from that engine before StartRollout replaces it. Devices skipped for their
    // model were never given to the engine, so a retry does not bring them back.
    if (running_ || !engine_)
        return;
    std::vector<core::RolloutTarget> targets = engine_->RetryTargets();
    if (!targets.empty())
        StartRollout(std::move(targets), true);
}

// The object names tie this box to AnswerOf. Both sending buttons have the same role and their
// labels are translated, so neither could tell them apart; a renamed button must be renamed in
// AnswerOf too, or its answer becomes Cancel.
std::unique_ptr<QMessageBox> CFirmwareDlg::ModelQuestionBox(QWidget* parent,
                                                            const std::string& question) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, tr("Firmware Update"),
                                             Q(question), QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("modelQuestion"));
    box->addButton(tr("Send anyway"), QMessageBox::AcceptRole)
        ->setObjectName(QStringLiteral("sendAnyway"));
    box->addButton(tr("Skip mismatched"), QMessageBox::AcceptRole)
        ->setObjectName(QStringLiteral("skipMismatched"));
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancel"));
    // A device left unable to start is worse than a job not sent: a stray
    // Enter must not send.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    return box;
}

// Whatever is not clearly one of the two sending buttons counts as Cancel, also a box that ended
// with no button clicked, for which clickedButton gives null.
CFirmwareDlg::ModelAnswer CFirmwareDlg::AnswerOf(const QMessageBox& box) {
    const QAbstractButton* b = box.clickedButton();
    if (!b)
        return ModelAnswer::Cancel;
    if (b->objectName() == QLatin1String("sendAnyway"))
        return ModelAnswer::SendAnyway;
    if (b->objectName() == QLatin1String("skipMismatched"))
        return ModelAnswer::SkipMismatched;
    return ModelAnswer::Cancel;
}

// An image built for another model may leave a device that no longer
// starts: the operator decides, having been told which.
bool CFirmwareDlg::AskAboutModels(std::vector<core::RolloutTarget>* targets,
                                  std::vector<core::RolloutRow>* skipped) {
    std::vector<std::pair<std::string, std::string>> models;
    for (const core::RolloutTarget& t : *targets)
        if (const Shown* s = Find(t.mac))
            models.emplace_back(t.mac, s->row.model);
    std::vector<std::string> names;
    for (const FirmwareImageInfo& info : infos_)
        names.push_back(info.described ? info.name : std::string());
    const std::vector<ModelMismatch> mismatches = ModelMismatches(models, names);
    if (mismatches.empty())
        return true;
    const std::string question = ModelQuestion(mismatches);
    // Starts as Cancel, the answer that sends nothing; the operation or the dialog's own box
    // replaces it.
    ModelAnswer answer = ModelAnswer::Cancel;
    if (ops_.askModel) {
        answer = ops_.askModel(question);
    } else {
        auto box = ModelQuestionBox(this, question);
        box->exec();
        answer = AnswerOf(*box);
    }
    if (answer == ModelAnswer::Cancel) {
        message_->setText(
            tr("The job was not sent: the image does not match every device's model."));
        return false;
    }
    if (answer == ModelAnswer::SendAnyway)
        return true;
    // Skip mismatched: each device named leaves *targets and gets a Skipped row with its reason in
    // *skipped, so the engine never hears of it but the table and the report still show it. With
    // five targets and two mismatches, three go on to the rollout.
    for (const ModelMismatch& m : mismatches) {
        const Shown* s = Find(m.mac);
        core::RolloutRow row = s ? s->row : core::RolloutRow{};
        row.mac = m.mac;
        row.state = core::RolloutState::Skipped;
        row.reason = MismatchReason(m);
        skipped->push_back(std::move(row));
        std::erase_if(*targets, [&](const core::RolloutTarget& t) { return t.mac == m.mac; });
    }
    if (targets->empty()) {
        message_->setText(tr("The job was not sent: the image matches none of the devices."));
        return false;
    }
    return true;
}

namespace {

std::string NamedRow(const core::RolloutRow& row) {
    return row.mac + (row.location.empty() ? "" : "  (" + row.location + ")");
}

std::string OrDash(const std::string& text) {
    return text.empty() ? "-" : text;
}

}  // namespace

// Asks in a loop, since including the hidden rows changes what the operator agrees to: only a yes
// to the list as it now stands ends it with true. May rewrite *targets, so callers must not keep a
// count or a copy from before.
bool CFirmwareDlg::ConfirmStart(std::vector<core::RolloutTarget>* targets) {
    if (!ops_.confirmStart)
        return true;
    bool included = false;
    size_t includedCount = 0;
    for (;;) {
        Confirmation confirm;
        for (const core::RolloutTarget& t : *targets)
            if (const Shown* s = Find(t.mac))
                confirm.lines.push_back(NamedRow(s->row) + "  " + OrDash(s->versionNow) + " -> " +
                                        OrDash(s->row.expectedVersion));
        for (const Shown& s : hidden_)
            confirm.hidden.push_back(NamedRow(s.row) + "  " + OrDash(s.versionNow));
        // Counts the lines the operator will read, so the headline agrees with the list. With
        // three checked devices and two hidden ones included it reads "Update 5 devices (2 of them
        // hidden by the filter):".
        const size_t n = confirm.lines.size();
        using dialogs::UiText;
        confirm.headline =
            n == 1 ? (included ? UiText::Tr("Update 1 device (%1 of them hidden by the filter):")
                                     .Arg(static_cast<long long>(includedCount))
                               : UiText::Tr("Update 1 device:"))
                   : (included ? UiText::Tr("Update %1 devices (%2 of them hidden by the filter):")
                                     .Arg(static_cast<long long>(n))
                                     .Arg(static_cast<long long>(includedCount))
                               : UiText::Tr("Update %1 devices:").Arg(static_cast<long long>(n)));
        confirm.question = UiText::Tr("Start the firmware update?");
        const ConfirmAnswer answer = ops_.confirmStart(confirm);
        // Including works once: hidden_ is empty afterwards, and a second answer of this kind
        // falls through to the check below and sends nothing.
        if (answer == ConfirmAnswer::kIncludeHidden && !hidden_.empty()) {
            // The hidden rows join the table and the job, and the operator is
            // asked again with every device named.
            includedCount = hidden_.size();
            included = true;
            for (Shown& s : hidden_) {
                // Copied into targets_ before the next line moves the row away; the other way
                // round, the strings read here could already be empty.
                targets_.push_back({s.row.mac, s.row.ip, s.row.model, s.row.versionBefore});
                shown_.push_back(std::move(s));
            }
            hidden_.clear();
            // Must run before the targets are built again below, because each target copies its
            // row's expectedVersion.
            UpdateExpectedVersions();
            ShowRows();
            targets->clear();
            for (const Shown& s : shown_)
                targets->push_back({s.row.mac, s.row.expectedVersion});
            continue;
        }
        // A no after the hidden rows were included cancels the job only: those rows stay in the
        // table and belong to the next start.
        if (answer != ConfirmAnswer::kYes) {
            ShowMessage(dialogs::UiText::Tr("The job was not sent."));
            return false;
        }
        return true;
    }
}

// All that can refuse the job comes before the engine is replaced, so a refusal leaves engine_ and
// running_ as they were and the operator can press the button again. The questions come before the
// server is started, so a job the operator cancels does not start it.
bool CFirmwareDlg::StartRollout(std::vector<core::RolloutTarget> targets, bool retry) {
    std::vector<std::string> macs;
    for (const core::RolloutTarget& t : targets)
        macs.push_back(t.mac);
    // Each job record holds at most 256 targets: every one must build.
    std::string error;
    std::vector<std::vector<std::string>> jobs = SplitIntoJobs(macs);
    // With no targets there would be no group and the loop below would check nothing; one empty
    // group still takes the images through BuildDialogJob.
    if (jobs.empty())
        jobs.emplace_back();
    std::string directory;
    for (const auto& group : jobs) {
        auto job = BuildDialogJob(group, images_, RegularFileExists, &error);
        if (!job) {
            ShowError(error);
            return false;
        }
        // Each group is built from the same images_, so it does not matter that the last group's
        // folder is the one kept for the check below.
        directory = job->items[0].directory;
    }
    if (!ops_.sessionOpen || !ops_.sessionOpen()) {
        ShowError("No scan is running: start the scan first, the job goes out on its adapter.");
        return false;
    }
    const std::string folderProblem =
        ops_.folderProblem ? ops_.folderProblem(directory) : std::string();
    if (!folderProblem.empty()) {
        ShowError("The images' folder cannot be served, the job was not sent: " + folderProblem);
        return false;
    }
    // A retry asks nothing: that was decided at the start.
    if (!retry && !ConfirmStart(&targets))
        return false;
    // The model question follows ConfirmStart because that may have added hidden devices, whose
    // models have to be compared as well. On a retry this list stays empty.
    std::vector<core::RolloutRow> skipped;
    if (!retry && !AskAboutModels(&targets, &skipped))
        return false;
    // The reason shown when no serverAddress operation is set, or when it returns an empty address
    // without giving a reason of its own.
    std::string addressProblem = "no adapter address is known";
    const std::string server =
        ops_.serverAddress ? ops_.serverAddress(&addressProblem) : std::string();
    if (server.empty()) {
        ShowError("The job was not sent: " + addressProblem);
        return false;
    }
    serverLine_->setText(
        Q("TFTP server: " + server + ", port 69 (the devices fetch the files here)"));
    const std::string serverProblem = ops_.startServer ? ops_.startServer() : std::string();
    if (!serverProblem.empty()) {
        ShowError("The TFTP server is not available, the job was not sent: " + serverProblem);
        return false;
    }

    // Only the first start reads the controls. A retry keeps the code, the settings and the file
    // sizes of the first run, so both runs are the same job.
    if (!retry) {
        code_ = jobType_->currentData().toUInt();
        settings_ = ChosenSettings();
        job_ = {};
        for (const FirmwareImageChoice& image : images_) {
            // Keeps the file name alone: "/srv/fw/a.bin" gives "a.bin". Without a slash rfind
            // returns npos, and npos + 1 wraps to 0, so the whole path is kept.
            job_.files.push_back(image.path.substr(image.path.rfind('/') + 1));
            job_.fileSizes.push_back(FileSize(image.path));
        }
        SaveChoices();
    }
    server_ = server;
    // The facts are asked for this run's targets: without the devices skipped for their model and,
    // on a retry, without those that already ended done.
    factMacs_.clear();
    for (const core::RolloutTarget& t : targets)
        factMacs_.push_back(t.mac);
    // What the server published before this job is no evidence for it.
    if (ops_.transfersSince)
        ops_.transfersSince(transferSeq_, &transferSeq_);
    std::vector<core::RolloutDeviceFacts> facts;
    if (ops_.deviceFacts)
        facts = ops_.deviceFacts(factMacs_);
    // One reading of the clock serves the engine, the elapsed time and the next facts, so all
    // three count from the same moment.
    const double now = Now();
    // A fresh engine: answers heard before this start never count for it.
    engine_ = std::make_unique<core::RolloutEngine>(targets, job_, settings_, facts, now);
    skipped_ = std::move(skipped);
    // The engine was not given these devices, so their Skipped rows are put into the table here.
    for (const core::RolloutRow& row : skipped_)
        if (Shown* s = Find(row.mac)) {
            s->row = row;
            s->inJob = true;
        }
    jobStartSec_ = now;
    lastFactsSec_ = now;
    problem_.clear();
    reportPath_.clear();
    reportProblem_.clear();
    running_ = true;
    // Locked for the rest of the dialog's life, as a retry builds its jobs from the same images;
    // Finish enables retry_ alone again.
    for (QWidget* w : std::initializer_list<QWidget*>{add_, remove_, jobType_, policy_, atATime_,
                                                      stopRing_, start_, retry_})
        w->setEnabled(false);
    bar_->setStyleSheet(QString());
    bar_->setFormat(QStringLiteral("%p%"));
    message_->setStyleSheet(QString());
    // The chosen files stay readable; only their entry types are fixed now.
    for (int r = 0; r < imageTable_->rowCount(); ++r)
        if (QWidget* type = imageTable_->cellWidget(r, kImgType))
            type->setEnabled(false);
    if (ops_.statusPolls)
        ops_.statusPolls(true);
    if (ops_.holdAutoStop)
        ops_.holdAutoStop(true);
    // The first groups are sent by the Dispatch below at once, not at the first tick 250 ms later.
    // running_ is already true here, as ShowRows writes the progress line only during a job.
    tick_->start();
    Dispatch();
    ShowRows();
    return true;
}

void CFirmwareDlg::Dispatch() {
    // Sends what the engine has released since the last call. A group can be larger than one job
    // record: 300 devices need at least two, all sent in this same pass.
    for (const std::vector<std::string>& group : engine_->TakeDispatches()) {
        for (const std::vector<std::string>& macs : SplitIntoJobs(group)) {
            std::string error;
            auto job = BuildDialogJob(macs, images_, RegularFileExists, &error);
            if (!job) {
                // Said in the message line: a box here would stop the rollout's clock.
                problem_ = "The job for " + std::to_string(macs.size()) +
                           " device(s) was not sent: " + error;
                // The other records still go out. problem_ keeps the latest failure only; it stays
                // in the message line and the closing text until the next start clears it.
                continue;
            }
            ops_.sendJob(*job, code_);
        }
    }
    MergeRows();
}

// Rows as the engine has them; what only the list knows stays.
void CFirmwareDlg::MergeRows() {
    for (const core::RolloutRow& row : engine_->Rows()) {
        Shown* s = Find(row.mac);
        if (!s)
            continue;
        // Works on a copy so that a field the engine leaves empty does not wipe what the table
        // knows: a row without an IP keeps the one shown before. A non-empty engine value wins.
        core::RolloutRow merged = row;
        if (merged.ip.empty())
            merged.ip = s->row.ip;
        if (merged.model.empty())
            merged.model = s->row.model;
        if (merged.location.empty())
            merged.location = s->row.location;
        if (merged.versionBefore.empty())
            merged.versionBefore = s->row.versionBefore;
        if (!merged.versionAfter.empty())
            s->versionNow = merged.versionAfter;
        s->row = std::move(merged);
        s->inJob = true;
    }
}

void CFirmwareDlg::OnTick() {
    if (!running_)
        return;
    const double now = Now();
    // First the link: what comes in after it was back is read with the clocks running.
    if (ops_.scanLink)
        engine_->OnLink(ops_.scanLink(), now);
    // The first argument is passed by value, so the call gets the old position while it writes the
    // new one through the pointer. Each transfer is thus read once.
    if (ops_.transfersSince)
        for (const core::RolloutTransfer& t : ops_.transfersSince(transferSeq_, &transferSeq_))
            engine_->OnTransfer(t, now);
    // With ticks 0.25 s apart the facts are read about every second tick: at 0.25 s the difference
    // is too small, at 0.5 s it is enough.
    if (ops_.deviceFacts && now - lastFactsSec_ >= kFactsEverySec) {
        const std::vector<core::RolloutDeviceFacts> facts = ops_.deviceFacts(factMacs_);
        engine_->OnFacts(facts, now);
        for (const core::RolloutDeviceFacts& f : facts)
            if (Shown* s = Find(f.mac); s && !f.version.empty())
                s->versionNow = f.version;
        lastFactsSec_ = now;
    }
    // Time moves on only after this pass's link, transfers and facts are in, so the engine judges
    // its limits knowing all that was heard. Dispatch follows to send what that released.
    engine_->Tick(now);
    Dispatch();
    if (engine_->WantsScan() && ops_.requestScan)
        ops_.requestScan();
    if (engine_->Finished())
        Finish(false);
    else
        ShowRows();
}

void CFirmwareDlg::OnStatusAnswer(const std::string& mac, const std::string& status) {
    // Answers outside a job are not kept: a retry starts from what it hears.
    if (!running_)
        return;
    // Handled at once and not at the next tick: a group this answer releases goes out now, and an
    // answer that completes the job ends it here.
    engine_->OnStatus(mac, status, Now());
    Dispatch();
    if (engine_->Finished())
        Finish(false);
    else
        ShowRows();
}

// Changes only the version shown now; versionBefore stays, so the report keeps the version the job
// started from.
void CFirmwareDlg::RefreshVersions() {
    for (Shown& s : shown_) {
        const std::string now = ops_.currentVersion ? ops_.currentVersion(s.row.mac) : "";
        if (!now.empty())  // not listed right now: a device rebooting
            s.versionNow = now;
    }
    ShowRows();
}

void CFirmwareDlg::ShowRows() {
    // Sorts shown_ itself, so table row r is shown_[r]. A pointer into shown_ taken before this
    // call may name another device after it.
    std::stable_sort(shown_.begin(), shown_.end(),
                     [](const Shown& a, const Shown& b) { return ShownBefore(a.row, b.row); });
    // True for any change in the number of rows. The columns are sized only then, not at each
    // tick.
    const bool grew = targetTable_->rowCount() != int(shown_.size());
    targetTable_->setRowCount(int(shown_.size()));
    std::vector<core::RolloutRow> inJob;
    for (int r = 0; r < int(shown_.size()); ++r) {
        const Shown& s = shown_[size_t(r)];
        const core::RolloutRow& row = s.row;
        if (s.inJob)
            inJob.push_back(row);
        const bool ring = row.ring != 0;
        const std::string cells[kTargetColumns] = {
            row.mac,
            row.ip,
            ring ? std::to_string(row.ring) : "-",
            ring ? std::to_string(row.order) : "-",
            row.location,
            row.model,
            s.versionNow,
            row.expectedVersion.empty() ? "-" : row.expectedVersion,
            s.inJob ? core::StateText(row.state) : "Not started",
            ServedText(row.bytesServed, row.bytesTotal),
            row.reason,
        };
        // Left invalid for the other states, which gives the default brush below: a row that was
        // red after a failure loses the colour when a retry has it running again.
        QColor colour;
        if (s.inJob && row.state == core::RolloutState::Done)
            colour = QColor(0, 128, 0);
        else if (s.inJob && (row.state == core::RolloutState::Failed ||
                             row.state == core::RolloutState::NotVerified))
            colour = QColor(192, 0, 0);
        else if (s.inJob && row.state == core::RolloutState::Skipped)
            colour = QColor(128, 128, 128);
        for (int c = 0; c < kTargetColumns; ++c) {
            QTableWidgetItem* item = targetTable_->item(r, c);
            if (!item) {
                item = new QTableWidgetItem;
                targetTable_->setItem(r, c, item);
            }
            const QString text = Q(cells[c]);
            if (item->text() != text)
                item->setText(text);
            item->setForeground(colour.isValid() ? QBrush(colour) : QBrush());
        }
        // The device's own last word, where the state sums it up.
        targetTable_->item(r, kColState)
            ->setToolTip(row.status.empty() ? QString() : Q(row.status));
        targetTable_->item(r, kColReason)->setToolTip(Q(row.reason));
    }
    if (grew)
        SizeColumns();
    if (!engine_)
        return;
    bar_->setValue(ProgressPercent(inJob));
    // After the end the message line belongs to Finish; a later redraw, such as one from
    // RefreshVersions, must not replace the result.
    if (!running_)
        return;
    std::string text = StateCountsText(inJob) + ". " + DurationText(Now() - jobStartSec_) +
                       " elapsed, " + TimeLeftText(engine_->SecondsLeft(Now())) + ".";
    if (engine_->Link().down)
        text += " The scan's " + core::LinkDownText(engine_->Link(), Now()) +
                ": the job waits for it, its time limits stand still.";
    if (!problem_.empty())
        text += " " + problem_;
    message_->setText(Q(text));
}

void CFirmwareDlg::WriteJobReport() {
    core::RolloutReport report;
    report.adapter = ops_.adapterName ? ops_.adapterName() : std::string();
    report.server = server_;
    report.code = code_;
    report.policy = core::PolicyName(settings_.policy);
    report.atATime = settings_.atATime;
    for (size_t i = 0; i < images_.size(); ++i)
        report.images.push_back(
            {images_[i].path, infos_[i].name, infos_[i].version, infos_[i].suffix});
    // The table's row is preferred because MergeRows has filled it with what the list knows; the
    // engine's own row serves when the table has none.
    for (const core::RolloutRow& row : engine_->Rows()) {
        const Shown* s = Find(row.mac);
        report.rows.push_back(s ? s->row : row);
    }
    report.rows.insert(report.rows.end(), skipped_.begin(), skipped_.end());
    const double now = Now();
    const double wall =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The wall time at which the rollout's clock read zero, to turn its seconds into dates. With
    // now 500 and wall 1000500 it is 1000000, and a start at 420 falls at 1000420.
    report.wallAtZero = wall - now;
    report.startSec = jobStartSec_;
    report.endSec = now;
    const std::string folder = core::ReportFolder();
    if (folder.empty()) {
        reportProblem_ = "no folder for reports is known (HOME is not set)";
        // reportPath_ stays empty, which makes Finish show the reason; no journal entry is made on
        // this way out.
        return;
    }
    reportPath_ = core::WriteReport(report, folder, wall, &reportProblem_);
    core::Record(core::FirmwareJobEntry(report, reportPath_));
}

// Ends a run once; a second call returns at the guard. An abandoned job still stops the timer and
// the status polls, releases the auto stop and gets its report, but the bar, the message and the
// retry button are left alone.
void CFirmwareDlg::Finish(bool abandoned) {
    if (!running_)
        return;
    MergeRows();  // the rows as the engine ended them
    running_ = false;
    tick_->stop();
    if (ops_.statusPolls)
        ops_.statusPolls(false);
    if (ops_.holdAutoStop)
        ops_.holdAutoStop(false);
    WriteJobReport();
    if (abandoned)
        return;
    // Takes the whole table, not just this run: after a retry of two devices out of ten, the
    // closing text and the colour are judged on all ten rows.
    std::vector<core::RolloutRow> rows;
    for (const Shown& s : shown_)
        rows.push_back(s.row);
    const bool ok = AllDone(rows);
    std::string text = FinishedText(rows) + ".";
    text += reportPath_.empty() ? " The report was not written: " + reportProblem_ + "."
                                : " Report: " + reportPath_;
    if (!problem_.empty())
        text += " " + problem_;
    const bool retry = !engine_->RetryTargets().empty();
    if (retry)
        text += " Retry failed runs the job again for the devices that did not end done.";
    if (!ok) {
        // The end of a job with failures reads as such, in the error colour.
        const QString red = QStringLiteral("rgb(192, 0, 0)");
        message_->setStyleSheet(QStringLiteral("color: %1;").arg(red));
        bar_->setFormat(tr("%p% - finished with errors"));
        bar_->setStyleSheet(
            QStringLiteral("QProgressBar::chunk { background-color: %1; }").arg(red));
    }
    retry_->setEnabled(retry);
    ShowRows();
    message_->setText(Q(text));
}

}  // namespace kelmora::app
