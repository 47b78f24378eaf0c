#include "app/firmware_dlg.h"

#include "app/window_widgets.h"
#include "core/rollout_report.h"

#include <QBrush>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <utility>

#include <sys/stat.h>

namespace kelmora::app {

namespace {

enum ImageColumn { kImgFile, kImgName, kImgVersion, kImgCpu, kImgType, kImageColumns };

// How often the engine is fed, and how often it gets the scan's facts.
constexpr int kTickMs = 250;
constexpr double kFactsEverySec = 0.5;
// Room left around the dialog on the screen (window frame, panels).
constexpr int kScreenMarginPx = 48;

bool RegularFileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

uint64_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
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

constexpr core::RolloutPolicy kPolicies[] = {
    core::RolloutPolicy::KeepRingsUp, core::RolloutPolicy::Fast, core::RolloutPolicy::AllAtOnce};

const char* PolicyTip(core::RolloutPolicy policy) {
    switch (policy) {
        case core::RolloutPolicy::KeepRingsUp:
            return "One device of each ring at a time, the next only once the ring is closed "
                   "again, so no ring is ever split.";
        case core::RolloutPolicy::Fast:
            return "Each ring's downloads one after another while writing and rebooting "
                   "overlap: quicker, but a ring is open while its devices reboot.";
        case core::RolloutPolicy::AllAtOnce:
            return "Every device at once, as a sibling's job does: rings split while their "
                   "devices reboot.";
    }
    return "";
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
    // A job has one or a few images: the table stays small, the targets get the room.
    imageTable_->setMinimumHeight(60);
    imageTable_->setMaximumHeight(110);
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

    auto* rollout = new QHBoxLayout;
    rollout->addWidget(new QLabel(QStringLiteral("Order"), this));
    policy_ = new QComboBox(this);
    policy_->setObjectName(QStringLiteral("policy"));
    for (core::RolloutPolicy p : kPolicies) {
        policy_->addItem(QString::fromUtf8(core::PolicyLabel(p)), int(p));
        policy_->setItemData(policy_->count() - 1, QString::fromUtf8(PolicyTip(p)),
                             Qt::ToolTipRole);
    }
    policy_->setToolTip(QString::fromUtf8(PolicyTip(core::RolloutPolicy::KeepRingsUp)));
    rollout->addWidget(policy_);
    atATime_ = new QSpinBox(this);
    atATime_->setObjectName(QStringLiteral("atATime"));
    atATime_->setRange(1, 256);
    atATime_->setValue(core::kDefaultAtATime);
    atATime_->setToolTip(QStringLiteral("Devices outside rings updated at the same time"));
    rollout->addWidget(atATime_);
    rollout->addWidget(new QLabel(QStringLiteral("at a time"), this));
    stopRing_ = new QCheckBox(QStringLiteral("Stop a ring at its first failure"), this);
    stopRing_->setObjectName(QStringLiteral("stopRing"));
    stopRing_->setChecked(true);
    stopRing_->setToolTip(
        QStringLiteral("The ring's remaining devices are skipped, so a bad image stops at one"));
    rollout->addSpacing(12);
    rollout->addWidget(stopRing_);
    rollout->addStretch();
    layout->addLayout(rollout);

    layout->addWidget(new QLabel(QStringLiteral("Devices"), this));
    targetTable_ = Table(this,
                         {"MAC", "IP", "Ring", "Order", "Location", "Model", "Version now",
                          "New version", "State", "Served", "Reason"},
                         "targets");
    targetTable_->setMinimumHeight(90);
    targetTable_->setWordWrap(false);
    layout->addWidget(targetTable_, 1);

    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("progress"));
    bar_->setRange(0, 100);
    bar_->setValue(0);
    layout->addWidget(bar_);
    serverLine_ = new QLabel(QStringLiteral("TFTP server: named when the job starts"), this);
    serverLine_->setObjectName(QStringLiteral("server"));
    layout->addWidget(serverLine_);
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("message"));
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(message_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    start_ = new QPushButton(QStringLiteral("Start"), this);
    start_->setObjectName(QStringLiteral("start"));
    retry_ = new QPushButton(QStringLiteral("Retry failed"), this);
    retry_->setObjectName(QStringLiteral("retryFailed"));
    retry_->setToolTip(QStringLiteral(
        "Run the same job again for the devices that failed, were not verified or skipped"));
    retry_->setEnabled(false);
    close_ = new QPushButton(QStringLiteral("Close"), this);
    close_->setObjectName(QStringLiteral("close"));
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
    connect(policy_, &QComboBox::currentIndexChanged, this, [this](int i) {
        policy_->setToolTip(policy_->itemData(i, Qt::ToolTipRole).toString());
        SaveChoices();
    });
    connect(atATime_, &QSpinBox::valueChanged, this, [this] { SaveChoices(); });
    connect(stopRing_, &QCheckBox::toggled, this, [this] { SaveChoices(); });
    tick_ = new QTimer(this);
    tick_->setInterval(kTickMs);
    connect(tick_, &QTimer::timeout, this, [this] { OnTick(); });

    // The rows as the scan knows them now: rings and locations from its facts.
    std::vector<std::string> macs;
    for (const Target& t : targets_)
        macs.push_back(t.mac);
    std::vector<core::RolloutDeviceFacts> facts;
    if (ops_.deviceFacts && !macs.empty())
        facts = ops_.deviceFacts(macs);
    for (const Target& t : targets_) {
        Shown s;
        s.row.mac = t.mac;
        s.row.ip = t.ip;
        s.row.model = t.model;
        s.row.versionBefore = t.version;
        s.versionNow = t.version;
        for (const core::RolloutDeviceFacts& f : facts) {
            if (f.mac != t.mac)
                continue;
            s.row.location = f.location;
            if (f.InRing()) {
                s.row.ring = f.ringNo;
                s.row.order = f.ringOrder;
            }
        }
        shown_.push_back(std::move(s));
    }
    if (ops_.rememberChoices)
        RestoreChoices();
    UpdateExpectedVersions();
    ShowRows();
    ShowIdleMessage();
    FitToScreen();
}

// A dialog destroyed with its running job (the window's teardown) leaves the
// polls to the window, but lets the scan's auto stop go again.
CFirmwareDlg::~CFirmwareDlg() {
    if (running_ && ops_.holdAutoStop)
        ops_.holdAutoStop(false);
}

double CFirmwareDlg::Now() const {
    return ops_.clock ? ops_.clock() : core::SteadySeconds();
}

// Columns as wide as their texts, and those that change while the job runs
// as wide as their longest text will be, so the table does not jump.
void CFirmwareDlg::SizeColumns() {
    targetTable_->resizeColumnsToContents();
    const QFontMetrics fm(targetTable_->font());
    const int pad = 2 * fm.horizontalAdvance(QLatin1Char('M'));
    const std::pair<int, const char*> widest[] = {{kColState, "Not verified"},
                                                  {kColServed, "999.9 of 999.9 MiB"},
                                                  {kColReason, "MMMMMMMMMMMM"}};
    for (const auto& [column, text] : widest)
        targetTable_->setColumnWidth(column,
                                     std::max(targetTable_->columnWidth(column),
                                              fm.horizontalAdvance(QLatin1String(text)) + pad));
}

void CFirmwareDlg::FitToScreen() {
    SizeColumns();
    int tableWidth =
        2 * targetTable_->frameWidth() + targetTable_->verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < kTargetColumns; ++c)
        tableWidth += targetTable_->columnWidth(c);
    const int rowHeight = targetTable_->verticalHeader()->defaultSectionSize();
    const int tableHeight = 2 * targetTable_->frameWidth() +
                            targetTable_->horizontalHeader()->sizeHint().height() +
                            rowHeight * std::max(3, targetTable_->rowCount());
    const QSize hint = sizeHint();
    const QMargins m = layout()->contentsMargins();
    QSize want(std::max({760, tableWidth + m.left() + m.right(), hint.width()}),
               hint.height() + std::max(0, tableHeight - targetTable_->sizeHint().height()));
    // Never larger than the screen: the target table scrolls instead.
    if (QScreen* s = screen()) {
        const QSize room = s->availableGeometry().size() - QSize(kScreenMarginPx, kScreenMarginPx);
        want = want.boundedTo(room);
    }
    resize(want);
}

void CFirmwareDlg::ShowError(const std::string& text) {
    message_->setText(Q(text));
    if (messages_)
        messages_(text);
}

void CFirmwareDlg::SetHiddenChecked(int count) {
    hiddenChecked_ = count;
    if (!engine_)
        ShowIdleMessage();
}

void CFirmwareDlg::ShowIdleMessage() {
    std::string text = HiddenNote(hiddenChecked_);
    if (!text.empty())
        text += " ";
    text += std::to_string(targets_.size()) +
            " device(s) checked. Add the image files, choose the job type and the order, and "
            "press Start.";
    message_->setText(Q(text));
}

std::string CFirmwareDlg::MessageText() const {
    return message_->text().toStdString();
}

std::string CFirmwareDlg::ServerText() const {
    return serverLine_->text().toStdString();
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

int CFirmwareDlg::RowOfMac(const std::string& mac) const {
    for (int r = 0; r < targetTable_->rowCount(); ++r)
        if (TargetCell(r, kColMac) == mac)
            return r;
    return -1;
}

int CFirmwareDlg::TargetRows() const {
    return targetTable_->rowCount();
}

CFirmwareDlg::Shown* CFirmwareDlg::Find(const std::string& mac) {
    for (Shown& s : shown_)
        if (s.row.mac == mac)
            return &s;
    return nullptr;
}

void CFirmwareDlg::OnAddImages() {
    const QStringList files = QFileDialog::getOpenFileNames(
        this, QStringLiteral("Choose firmware images"), Q(folder_),
        QStringLiteral("Firmware images (*.bin *.img *.fw);;All files (*)"));
    std::vector<std::string> paths;
    for (const QString& f : files)
        paths.push_back(f.toStdString());
    AddImages(paths);
}

void CFirmwareDlg::AddImages(const std::vector<std::string>& paths) {
    if (engine_)
        return;  // the job has gone out with its files
    for (const std::string& path : paths) {
        if (!RegularFileExists(path)) {
            ShowError("The file " + path + " does not exist.");
            continue;
        }
        folder_ = FolderOf(path);
        bool known = false;
        for (const auto& image : images_)
            known |= image.path == path;
        if (known)
            continue;
        const FirmwareImageInfo info =
            ops_.describe ? ops_.describe(path) : FirmwareImageInfo{false, 0, {}, {}, {}, {}};
        images_.push_back({path, kDefaultFirmwareEntryType});
        infos_.push_back(info);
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
        connect(type, &QSpinBox::valueChanged, this, [this, path](int v) {
            for (auto& image : images_)
                if (image.path == path)
                    image.type = uint32_t(v);
            SaveChoices();
        });
        imageTable_->setCellWidget(r, kImgType, type);
        if (!info.described)
            message_->setText(Q(path + ": " + info.problem + ". It can be sent all the same."));
    }
    imageTable_->resizeColumnsToContents();
    UpdateExpectedVersions();
    ShowRows();
    SaveChoices();
}

void CFirmwareDlg::OnRemoveImage() {
    const int r = imageTable_->currentRow();
    if (engine_ || r < 0 || r >= int(images_.size()))
        return;
    images_.erase(images_.begin() + r);
    infos_.erase(infos_.begin() + r);
    imageTable_->removeRow(r);
    UpdateExpectedVersions();
    ShowRows();
    SaveChoices();
}

std::vector<DescribedImage> CFirmwareDlg::Described() const {
    std::vector<DescribedImage> out;
    for (const FirmwareImageInfo& info : infos_)
        out.push_back(info.described ? DescribedImage{info.name, info.version} : DescribedImage{});
    return out;
}

void CFirmwareDlg::UpdateExpectedVersions() {
    const std::vector<DescribedImage> images = Described();
    for (Shown& s : shown_)
        if (!s.inJob)
            s.row.expectedVersion = ExpectedVersion(s.row.model, images);
}

bool CFirmwareDlg::SelectJobCode(uint32_t code) {
    const int i = jobType_->findData(code);
    if (i < 0)
        return false;
    jobType_->setCurrentIndex(i);
    return true;
}

core::RolloutSettings CFirmwareDlg::ChosenSettings() const {
    core::RolloutSettings s;
    s.policy = core::RolloutPolicy(policy_->currentData().toInt());
    s.atATime = atATime_->value();
    s.stopRingOnFailure = stopRing_->isChecked();
    return s;
}

void CFirmwareDlg::SaveChoices() const {
    if (!ops_.rememberChoices || restoring_)
        return;
    QSettings s(QStringLiteral("Kelmora"), QStringLiteral("veyra"));
    s.beginGroup(QStringLiteral("firmware"));
    s.setValue(QStringLiteral("folder"), Q(folder_));
    QStringList paths;
    QVariantList types;
    for (const FirmwareImageChoice& image : images_) {
        paths << Q(image.path);
        types << QVariant::fromValue(image.type);
    }
    s.setValue(QStringLiteral("images"), paths);
    s.setValue(QStringLiteral("entryTypes"), types);
    const core::RolloutSettings chosen = ChosenSettings();
    s.setValue(QStringLiteral("policy"), QString::fromUtf8(core::PolicyName(chosen.policy)));
    s.setValue(QStringLiteral("atATime"), chosen.atATime);
    s.setValue(QStringLiteral("stopRingOnFailure"), chosen.stopRingOnFailure);
}

void CFirmwareDlg::RestoreChoices() {
    QSettings s(QStringLiteral("Kelmora"), QStringLiteral("veyra"));
    s.beginGroup(QStringLiteral("firmware"));
    restoring_ = true;
    folder_ = s.value(QStringLiteral("folder")).toString().toStdString();
    if (auto policy = core::ParsePolicy(s.value(QStringLiteral("policy")).toString().toStdString()))
        policy_->setCurrentIndex(policy_->findData(int(*policy)));
    atATime_->setValue(s.value(QStringLiteral("atATime"), core::kDefaultAtATime).toInt());
    stopRing_->setChecked(s.value(QStringLiteral("stopRingOnFailure"), true).toBool());
    const QStringList paths = s.value(QStringLiteral("images")).toStringList();
    const QVariantList types = s.value(QStringLiteral("entryTypes")).toList();
    const std::string folder = folder_;
    for (int i = 0; i < paths.size(); ++i) {
        const std::string path = paths[i].toStdString();
        if (!RegularFileExists(path))
            continue;  // gone since: not offered again
        AddImages({path});
        if (i < types.size() && !images_.empty() && images_.back().path == path)
            if (auto* spin = qobject_cast<QSpinBox*>(
                    imageTable_->cellWidget(int(images_.size()) - 1, kImgType)))
                spin->setValue(int(types[i].toUInt()));
    }
    folder_ = folder;  // the chooser's last folder, not that of the last image
    restoring_ = false;
}

void CFirmwareDlg::OnStart() {
    if (engine_)
        return;  // one job per dialog; Retry failed runs it again
    std::vector<core::RolloutTarget> targets;
    for (const Shown& s : shown_)
        targets.push_back({s.row.mac, s.row.expectedVersion});
    StartRollout(std::move(targets), false);
}

void CFirmwareDlg::OnRetryFailed() {
    if (running_ || !engine_)
        return;
    std::vector<core::RolloutTarget> targets = engine_->RetryTargets();
    if (!targets.empty())
        StartRollout(std::move(targets), true);
}

std::unique_ptr<QMessageBox> CFirmwareDlg::ModelQuestionBox(QWidget* parent,
                                                            const std::string& question) {
    auto box =
        std::make_unique<QMessageBox>(QMessageBox::Warning, QStringLiteral("Firmware Update"),
                                      Q(question), QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("modelQuestion"));
    box->addButton(QStringLiteral("Send anyway"), QMessageBox::AcceptRole)
        ->setObjectName(QStringLiteral("sendAnyway"));
    box->addButton(QStringLiteral("Skip mismatched"), QMessageBox::AcceptRole)
        ->setObjectName(QStringLiteral("skipMismatched"));
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancel"));
    // A device left unable to start is worse than a job not sent: a stray
    // Enter must not send.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    return box;
}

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
            QStringLiteral("The job was not sent: the image does not match every device's model."));
        return false;
    }
    if (answer == ModelAnswer::SendAnyway)
        return true;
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
        message_->setText(
            QStringLiteral("The job was not sent: the image matches none of the devices."));
        return false;
    }
    return true;
}

bool CFirmwareDlg::StartRollout(std::vector<core::RolloutTarget> targets, bool retry) {
    std::vector<std::string> macs;
    for (const core::RolloutTarget& t : targets)
        macs.push_back(t.mac);
    // Each job record holds at most 256 targets: every one must build.
    std::string error;
    std::vector<std::vector<std::string>> jobs = SplitIntoJobs(macs);
    if (jobs.empty())
        jobs.emplace_back();
    std::string directory;
    for (const auto& group : jobs) {
        auto job = BuildDialogJob(group, images_, RegularFileExists, &error);
        if (!job) {
            ShowError(error);
            return false;
        }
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
    // A retry asks nothing about models: that was decided at the start.
    std::vector<core::RolloutRow> skipped;
    if (!retry && !AskAboutModels(&targets, &skipped))
        return false;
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

    if (!retry) {
        code_ = jobType_->currentData().toUInt();
        settings_ = ChosenSettings();
        job_ = {};
        for (const FirmwareImageChoice& image : images_) {
            job_.files.push_back(image.path.substr(image.path.rfind('/') + 1));
            job_.fileSizes.push_back(FileSize(image.path));
        }
        SaveChoices();
    }
    server_ = server;
    factMacs_.clear();
    for (const core::RolloutTarget& t : targets)
        factMacs_.push_back(t.mac);
    // What the server published before this job is no evidence for it.
    if (ops_.transfersSince)
        ops_.transfersSince(transferSeq_, &transferSeq_);
    std::vector<core::RolloutDeviceFacts> facts;
    if (ops_.deviceFacts)
        facts = ops_.deviceFacts(factMacs_);
    const double now = Now();
    // A fresh engine: answers heard before this start never count for it.
    engine_ = std::make_unique<core::RolloutEngine>(targets, job_, settings_, facts, now);
    skipped_ = std::move(skipped);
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
    tick_->start();
    Dispatch();
    ShowRows();
    return true;
}

void CFirmwareDlg::Dispatch() {
    for (const std::vector<std::string>& group : engine_->TakeDispatches()) {
        for (const std::vector<std::string>& macs : SplitIntoJobs(group)) {
            std::string error;
            auto job = BuildDialogJob(macs, images_, RegularFileExists, &error);
            if (!job) {
                // Said in the message line: a box here would stop the rollout's clock.
                problem_ = "The job for " + std::to_string(macs.size()) +
                           " device(s) was not sent: " + error;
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
    if (ops_.transfersSince)
        for (const core::RolloutTransfer& t : ops_.transfersSince(transferSeq_, &transferSeq_))
            engine_->OnTransfer(t, now);
    if (ops_.deviceFacts && now - lastFactsSec_ >= kFactsEverySec) {
        const std::vector<core::RolloutDeviceFacts> facts = ops_.deviceFacts(factMacs_);
        engine_->OnFacts(facts, now);
        for (const core::RolloutDeviceFacts& f : facts)
            if (Shown* s = Find(f.mac); s && !f.version.empty())
                s->versionNow = f.version;
        lastFactsSec_ = now;
    }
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
    engine_->OnStatus(mac, status, Now());
    Dispatch();
    if (engine_->Finished())
        Finish(false);
    else
        ShowRows();
}

void CFirmwareDlg::RefreshVersions() {
    for (Shown& s : shown_) {
        const std::string now = ops_.currentVersion ? ops_.currentVersion(s.row.mac) : "";
        if (!now.empty())  // not listed right now: a device rebooting
            s.versionNow = now;
    }
    ShowRows();
}

void CFirmwareDlg::ShowRows() {
    std::stable_sort(shown_.begin(), shown_.end(),
                     [](const Shown& a, const Shown& b) { return ShownBefore(a.row, b.row); });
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
    if (!running_)
        return;
    std::string text = StateCountsText(inJob) + ". " + DurationText(Now() - jobStartSec_) +
                       " elapsed, " + TimeLeftText(engine_->SecondsLeft(Now())) + ".";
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
    for (const core::RolloutRow& row : engine_->Rows()) {
        const Shown* s = Find(row.mac);
        report.rows.push_back(s ? s->row : row);
    }
    report.rows.insert(report.rows.end(), skipped_.begin(), skipped_.end());
    const double now = Now();
    const double wall =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    report.wallAtZero = wall - now;
    report.startSec = jobStartSec_;
    report.endSec = now;
    const std::string folder = core::ReportFolder();
    if (folder.empty()) {
        reportProblem_ = "no folder for reports is known (HOME is not set)";
        return;
    }
    reportPath_ = core::WriteReport(report, folder, wall, &reportProblem_);
}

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
        bar_->setFormat(QStringLiteral("%p% - finished with errors"));
        bar_->setStyleSheet(
            QStringLiteral("QProgressBar::chunk { background-color: %1; }").arg(red));
    }
    retry_->setEnabled(retry);
    ShowRows();
    message_->setText(Q(text));
}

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

void CFirmwareDlg::done(int result) {
    if (running_) {
        const bool leave =
            ops_.confirm && ops_.confirm(
                                "The firmware update is still running. Close this window "
                                "anyway? The devices go on with the job, but their "
                                "progress is no longer shown.");
        if (!leave)
            return;
        Finish(true);  // the report records the rows as they stand
    }
    SaveChoices();
    QDialog::done(result);
}

}  // namespace kelmora::app
