/*
 * Lets an operator put together a firmware job for a set of devices: image files with entry types,
 * a job type, a rollout order. The targets become rows in shown_, enriched with ring facts, while
 * images_, infos_ and the image table run in parallel by index. A change to the images flows
 * through UpdateExpectedVersions() and ShowRows() to SaveChoices(). Once engine_ exists the images
 * are frozen, and while running_ holds, closing needs a confirmation. Outside services come in as
 * callbacks in ops_, which may be empty and are tested before each call.
 */
#include "app/firmware_dlg.h"

#include "app/firmware_dlg_parts.h"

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

namespace kelmora::app {

using namespace firmware_dlg;

namespace {

// Room left around the dialog on the screen (window frame, panels).
constexpr int kScreenMarginPx = 48;

// The folder part of a path, never empty: "a.bin" gives ".", "/a.bin" gives "/" and "/fw/a.bin"
// gives "/fw". The root needs its own case because cutting at slash 0 would leave an empty string.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The column count comes from the headers, so their order has to match the kImg… and kCol…
// constants used to address cells. The object name lets the table be found from outside with
// findChild().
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

// Order of the entries in the policy box. The first one is current when the dialog opens, and the
// constructor gives the box that policy's tooltip by name, so a new first entry needs that line
// changed too.
constexpr core::RolloutPolicy kPolicies[] = {
    core::RolloutPolicy::KeepRingsUp, core::RolloutPolicy::Fast, core::RolloutPolicy::AllAtOnce};

// The texts are only marked for translation here; the constructor passes them through tr(). The
// marked context must stay the full class name, since tr() looks them up under it. With no default
// label, a compiler can warn about a policy that has no tip, and a value outside the enum gets an
// empty tip instead of a null pointer.
const char* PolicyTip(core::RolloutPolicy policy) {
    switch (policy) {
        case core::RolloutPolicy::KeepRingsUp:
            return QT_TRANSLATE_NOOP("kelmora::app::CFirmwareDlg",
                                     "One device of each ring at a time, the next only once the "
                                     "ring is closed again, so no ring is ever split.");
        case core::RolloutPolicy::Fast:
            return QT_TRANSLATE_NOOP("kelmora::app::CFirmwareDlg",
                                     "Each ring's downloads one after another while writing and "
                                     "rebooting overlap: quicker, but a ring is open while its "
                                     "devices reboot.");
        case core::RolloutPolicy::AllAtOnce:
            return QT_TRANSLATE_NOOP("kelmora::app::CFirmwareDlg",
                                     "Every device at once, as a sibling's job does: rings split "
                                     "while their devices reboot.");
    }
    return "";
}

}  // namespace

// Widgets get their starting values before the signals are connected, so building the dialog saves
// nothing. The body reads targets_ and ops_, as the parameters have been moved from by then.
CFirmwareDlg::CFirmwareDlg(std::vector<Target> targets, Operations operations,
                           dialogs::MessageSink messages, QWidget* parent)
    : QDialog(parent),
      targets_(std::move(targets)),
      ops_(std::move(operations)),
      messages_(std::move(messages)) {
    setObjectName(QStringLiteral("FirmwareUpdateDialog"));
    setWindowTitle(tr("Firmware Update"));
    auto* layout = new QVBoxLayout(this);

    layout->addWidget(new QLabel(tr("Image files"), this));
    imageTable_ = Table(
        this, {tr("File"), tr("Name"), tr("Version"), tr("CPU type"), tr("Entry type")}, "images");
    // A job has one or a few images: the table stays small, the targets get the room.
    imageTable_->setMinimumHeight(60);
    imageTable_->setMaximumHeight(110);
    layout->addWidget(imageTable_);
    auto* imageButtons = new QHBoxLayout;
    add_ = new QPushButton(tr("Add images…"), this);
    add_->setObjectName(QStringLiteral("addImages"));
    remove_ = new QPushButton(tr("Remove"), this);
    remove_->setObjectName(QStringLiteral("removeImage"));
    imageButtons->addWidget(add_);
    imageButtons->addWidget(remove_);
    imageButtons->addStretch();
    imageButtons->addWidget(new QLabel(tr("Job type"), this));
    jobType_ = new QComboBox(this);
    jobType_->setObjectName(QStringLiteral("jobType"));
    // The kind's code travels as item data: SelectJobCode() finds an entry by it, whatever its
    // position or label.
    for (const FirmwareJobKind& kind : FirmwareJobKinds()) {
        jobType_->addItem(Q(kind.label), kind.code);
        jobType_->setItemData(jobType_->count() - 1, Q(kind.detail), Qt::ToolTipRole);
    }
    imageButtons->addWidget(jobType_);
    layout->addLayout(imageButtons);

    auto* rollout = new QHBoxLayout;
    rollout->addWidget(new QLabel(tr("Order"), this));
    policy_ = new QComboBox(this);
    policy_->setObjectName(QStringLiteral("policy"));
    // The policy is stored as an int in the item data. ChosenSettings() casts it back and
    // RestoreChoices() searches for it, so neither depends on the position in the list.
    for (core::RolloutPolicy p : kPolicies) {
        policy_->addItem(QString::fromUtf8(core::PolicyLabel(p)), int(p));
        policy_->setItemData(policy_->count() - 1, tr(PolicyTip(p)), Qt::ToolTipRole);
    }
    // The handler that keeps this tooltip in step with the selection is connected further down and
    // has not seen the first item become current, so the first tip is set by hand.
    policy_->setToolTip(tr(PolicyTip(core::RolloutPolicy::KeepRingsUp)));
    rollout->addWidget(policy_);
    atATime_ = new QSpinBox(this);
    atATime_->setObjectName(QStringLiteral("atATime"));
    atATime_->setRange(1, 256);
    atATime_->setValue(core::kDefaultAtATime);
    atATime_->setToolTip(tr("Devices outside rings updated at the same time"));
    rollout->addWidget(atATime_);
    rollout->addWidget(new QLabel(tr("at a time"), this));
    stopRing_ = new QCheckBox(tr("Stop a ring at its first failure"), this);
    stopRing_->setObjectName(QStringLiteral("stopRing"));
    stopRing_->setChecked(true);
    stopRing_->setToolTip(
        tr("The ring's remaining devices are skipped, so a bad image stops at one"));
    rollout->addSpacing(12);
    rollout->addWidget(stopRing_);
    rollout->addStretch();
    layout->addLayout(rollout);

    layout->addWidget(new QLabel(tr("Devices"), this));
    targetTable_ =
        Table(this,
              {tr("MAC"), tr("IP"), tr("Ring"), tr("Order"), tr("Location"), tr("Model"),
               tr("Version now"), tr("New version"), tr("State"), tr("Served"), tr("Reason")},
              "targets");
    targetTable_->setMinimumHeight(90);
    targetTable_->setWordWrap(false);
    layout->addWidget(targetTable_, 1);

    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("progress"));
    bar_->setRange(0, 100);
    bar_->setValue(0);
    layout->addWidget(bar_);
    serverLine_ = new QLabel(tr("TFTP server: named when the job starts"), this);
    serverLine_->setObjectName(QStringLiteral("server"));
    layout->addWidget(serverLine_);
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("message"));
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(message_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    start_ = new QPushButton(tr("Start"), this);
    start_->setObjectName(QStringLiteral("start"));
    retry_ = new QPushButton(tr("Retry failed"), this);
    retry_->setObjectName(QStringLiteral("retryFailed"));
    retry_->setToolTip(
        tr("Run the same job again for the devices that failed, were not verified or skipped"));
    retry_->setEnabled(false);
    close_ = new QPushButton(tr("Close"), this);
    close_->setObjectName(QStringLiteral("close"));
    // Buttons in a QDialog are auto-default unless told otherwise, so Enter pressed in a spin box
    // could click one of them, Start included.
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
    // reject() ends in done(), which asks before it leaves a running job; closing the dialog by
    // another route must go through there too.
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

    // The rows come first because restoring images already computes expected versions and redraws
    // them. The idle message follows the restore, replacing any note AddImages() left about an
    // undescribed image, and the size is taken last, when the columns hold their texts.
    shown_ = MakeShown(targets_);
    if (ops_.rememberChoices)
        RestoreChoices();
    UpdateExpectedVersions();
    ShowRows();
    ShowIdleMessage();
    FitToScreen();
}

// The rows as the scan knows them now: rings and locations from its facts.
std::vector<CFirmwareDlg::Shown> CFirmwareDlg::MakeShown(const std::vector<Target>& targets) const {
    // All addresses are asked for in one call, and not at all when there are none. Without the
    // deviceFacts operation the rows simply keep their default ring, order and location.
    std::vector<std::string> macs;
    for (const Target& t : targets)
        macs.push_back(t.mac);
    std::vector<core::RolloutDeviceFacts> facts;
    if (ops_.deviceFacts && !macs.empty())
        facts = ops_.deviceFacts(macs);
    std::vector<Shown> rows;
    for (const Target& t : targets) {
        Shown s;
        s.row.mac = t.mac;
        s.row.ip = t.ip;
        s.row.model = t.model;
        s.row.versionBefore = t.version;
        s.versionNow = t.version;
        // Facts are matched by exact MAC text, so their order and number need not agree with the
        // targets. Ring number and order are taken only for a ring member; any other device keeps
        // the defaults of its row.
        for (const core::RolloutDeviceFacts& f : facts) {
            if (f.mac != t.mac)
                continue;
            s.row.location = f.location;
            if (f.InRing()) {
                s.row.ring = f.ringNo;
                s.row.order = f.ringOrder;
            }
        }
        rows.push_back(std::move(s));
    }
    return rows;
}

// A dialog destroyed with its running job (the window's teardown) leaves the
// polls to the window, but lets the scan's auto stop go again.
CFirmwareDlg::~CFirmwareDlg() {
    if (running_ && ops_.holdAutoStop)
        ops_.holdAutoStop(false);
}

// A clock given in the operations takes precedence over the steady clock, so time can be driven
// from outside. Times that are compared with each other must all come from here, as the two clocks
// need not share a starting point.
double CFirmwareDlg::Now() const {
    return ops_.clock ? ops_.clock() : core::SteadySeconds();
}

// Columns as wide as their texts, and those that change while the job runs
// as wide as their longest text will be, so the table does not jump.
void CFirmwareDlg::SizeColumns() {
    targetTable_->resizeColumnsToContents();
    const QFontMetrics fm(targetTable_->font());
    // Two widths of "M" stand in for the cell's margins. The larger of present and expected width
    // wins: a State column at 70 px whose longest text needs 66 + 24 px becomes 90, while one
    // already at 120 stays.
    const int pad = 2 * fm.horizontalAdvance(QLatin1Char('M'));
    const std::pair<int, const char*> widest[] = {{kColState, "Not verified"},
                                                  {kColServed, "999.9 of 999.9 MiB"},
                                                  {kColReason, "MMMMMMMMMMMM"}};
    for (const auto& [column, text] : widest)
        targetTable_->setColumnWidth(column,
                                     std::max(targetTable_->columnWidth(column),
                                              fm.horizontalAdvance(QLatin1String(text)) + pad));
}

// Has to run after the rows are filled, because both the column widths and the row count enter the
// result.
void CFirmwareDlg::FitToScreen() {
    SizeColumns();
    int tableWidth =
        2 * targetTable_->frameWidth() + targetTable_->verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < kTargetColumns; ++c)
        tableWidth += targetTable_->columnWidth(c);
    const int rowHeight = targetTable_->verticalHeader()->defaultSectionSize();
    // Room for at least three rows, so that a job for one device does not squeeze the table flat.
    const int tableHeight = 2 * targetTable_->frameWidth() +
                            targetTable_->horizontalHeader()->sizeHint().height() +
                            rowHeight * std::max(3, targetTable_->rowCount());
    const QSize hint = sizeHint();
    const QMargins m = layout()->contentsMargins();
    // The layout's hint already contains the table at its own hinted height, so only the excess is
    // added: a table needing 500 px with a hint of 192 adds 308. A table that needs less adds
    // nothing. The width is at least 760.
    QSize want(std::max({760, tableWidth + m.left() + m.right(), hint.width()}),
               hint.height() + std::max(0, tableHeight - targetTable_->sizeHint().height()));
    // Never larger than the screen: the target table scrolls instead.
    if (QScreen* s = screen()) {
        // The margin comes off each dimension once: an available area of 1920 by 1040 leaves 1872
        // by 992.
        const QSize room = s->availableGeometry().size() - QSize(kScreenMarginPx, kScreenMarginPx);
        want = want.boundedTo(room);
    }
    resize(want);
}

// The same text goes to the label and, when there is one, to the message sink.
void CFirmwareDlg::ShowError(const std::string& text) {
    message_->setText(Q(text));
    if (messages_)
        messages_(text);
}

// Unlike ShowError(), label and sink get different forms of the text: Shown() goes on the screen,
// Source() to the sink.
void CFirmwareDlg::ShowMessage(const dialogs::UiText& text) {
    message_->setText(text.Shown());
    if (messages_)
        messages_(text.Source());
}

// Hidden targets are kept apart from shown_ and get no row; here they only feed the note in the
// idle message. With an engine present the message line belongs to the job and is left alone.
void CFirmwareDlg::SetHiddenTargets(std::vector<Target> hidden) {
    hidden_ = MakeShown(hidden);
    if (!engine_)
        ShowIdleMessage();
}

// The note about hidden targets leads when there is one. arg() applies to the translated sentence
// alone, before the two are joined, so a "%1" inside the note would not be replaced.
void CFirmwareDlg::ShowIdleMessage() {
    std::string text = HiddenNote(int(hidden_.size()));
    if (!text.empty())
        text += " ";
    message_->setText(Q(text) + tr("%1 device(s) checked. Add the image files, choose the job "
                                   "type and the order, and press Start.")
                                    .arg(targets_.size()));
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

// A cell that was never filled, or lies outside the table, has no item and reads as empty.
std::string CFirmwareDlg::TargetCell(int row, int column) const {
    const QTableWidgetItem* item = targetTable_->item(row, column);
    return item ? item->text().toStdString() : std::string();
}

// Searches the table's own cells rather than shown_, so the result is a row as displayed, or -1.
int CFirmwareDlg::RowOfMac(const std::string& mac) const {
    for (int r = 0; r < targetTable_->rowCount(); ++r)
        if (TargetCell(r, kColMac) == mac)
            return r;
    return -1;
}

int CFirmwareDlg::TargetRows() const {
    return targetTable_->rowCount();
}

// The pointer goes into the shown_ vector and holds only until that vector is reassigned or grows;
// don't keep it across such a change. Null when no row has this MAC.
CFirmwareDlg::Shown* CFirmwareDlg::Find(const std::string& mac) {
    for (Shown& s : shown_)
        if (s.row.mac == mac)
            return &s;
    return nullptr;
}

// A cancelled chooser returns no files, and AddImages() then adds nothing.
void CFirmwareDlg::OnAddImages() {
    const QStringList files =
        QFileDialog::getOpenFileNames(this, tr("Choose firmware images"), Q(folder_),
                                      tr("Firmware images (*.bin *.img *.fw);;All files (*)"));
    std::vector<std::string> paths;
    for (const QString& f : files)
        paths.push_back(f.toStdString());
    AddImages(paths);
}

// Each path is handled on its own: a missing file is reported and a known one skipped, and the
// rest are still added. images_, infos_ and the table each gain one entry at the same index, which
// OnRemoveImage() relies on.
void CFirmwareDlg::AddImages(const std::vector<std::string>& paths) {
    if (engine_)
        return;  // the job has gone out with its files
    for (const std::string& path : paths) {
        if (!RegularFileExists(path)) {
            ShowError("The file " + path + " does not exist.");
            continue;
        }
        // Set before the duplicate test, so choosing a known file again still moves the chooser's
        // starting folder.
        folder_ = FolderOf(path);
        bool known = false;
        // Paths are compared as text: "/fw/a.bin" and "/fw/./a.bin" count as two images.
        for (const auto& image : images_)
            known |= image.path == path;
        if (known)
            continue;
        // Without a describe operation the image counts as undescribed. It is still added and can
        // be part of the job.
        const FirmwareImageInfo info =
            ops_.describe ? ops_.describe(path) : FirmwareImageInfo{false, 0, {}, {}, {}, {}};
        images_.push_back({path, kDefaultFirmwareEntryType});
        infos_.push_back(info);
        const int r = imageTable_->rowCount();
        imageTable_->insertRow(r);
        imageTable_->setItem(r, kImgFile, new QTableWidgetItem(Q(path)));
        // A described image shows its suffix after the version, "2.1" and "b" as "2.1 b", with no
        // trailing space when there is none. Otherwise the name cell carries the problem.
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
        // QSpinBox works in int, so the range ends at the largest int; every value it can hold
        // converts to uint32_t unchanged.
        type->setRange(0, 0x7FFFFFFF);
        type->setValue(int(kDefaultFirmwareEntryType));
        type->setToolTip(tr("Entry type number sent with this file"));
        // Captures the path, not the row: removing an image shifts the rows below it, and a stored
        // index would then write the type into the wrong image. Paths are unique in images_, so
        // one entry matches. Connected after setValue(), so the default triggers no save.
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

// currentRow() is -1 when nothing is selected. The same index must leave both vectors and the
// table together, or later rows would show one image and act on another.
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

// An undescribed image yields an empty entry rather than none, so the result keeps the length and
// order of infos_.
std::vector<DescribedImage> CFirmwareDlg::Described() const {
    std::vector<DescribedImage> out;
    for (const FirmwareImageInfo& info : infos_)
        out.push_back(info.described ? DescribedImage{info.name, info.version} : DescribedImage{});
    return out;
}

// Rows already in a job keep the version they were expected to reach. This changes only the data;
// ShowRows() has to follow for the table to show it.
void CFirmwareDlg::UpdateExpectedVersions() {
    const std::vector<DescribedImage> images = Described();
    for (Shown& s : shown_)
        if (!s.inJob)
            s.row.expectedVersion = ExpectedVersion(s.row.model, images);
}

// An unknown code returns false and leaves the current selection as it was.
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

// Runs on every change of a choice and again on closing. The job type is not among the stored
// values, so it is not restored either.
void CFirmwareDlg::SaveChoices() const {
    if (!ops_.rememberChoices || restoring_)
        return;
    QSettings s(QStringLiteral("Kelmora"), QStringLiteral("veyra"));
    s.beginGroup(QStringLiteral("firmware"));
    s.setValue(QStringLiteral("folder"), Q(folder_));
    // Two lists matched by index: entry i of the types belongs to path i, and RestoreChoices()
    // reads them back that way.
    QStringList paths;
    QVariantList types;
    for (const FirmwareImageChoice& image : images_) {
        paths << Q(image.path);
        types << QVariant::fromValue(image.type);
    }
    s.setValue(QStringLiteral("images"), paths);
    s.setValue(QStringLiteral("entryTypes"), types);
    const core::RolloutSettings chosen = ChosenSettings();
    // Stored by name rather than number, so renumbering the enum does not change the meaning of a
    // saved choice. ParsePolicy() reads it back.
    s.setValue(QStringLiteral("policy"), QString::fromUtf8(core::PolicyName(chosen.policy)));
    s.setValue(QStringLiteral("atATime"), chosen.atATime);
    s.setValue(QStringLiteral("stopRingOnFailure"), chosen.stopRingOnFailure);
}

void CFirmwareDlg::RestoreChoices() {
    QSettings s(QStringLiteral("Kelmora"), QStringLiteral("veyra"));
    s.beginGroup(QStringLiteral("firmware"));
    // Setting the widgets below fires their change handlers, which call SaveChoices().
    // Unsuppressed, the first of them would store the still empty image list over the saved one
    // before it is read.
    restoring_ = true;
    folder_ = s.value(QStringLiteral("folder")).toString().toStdString();
    // A missing or unknown name leaves the box at its first policy.
    if (auto policy = core::ParsePolicy(s.value(QStringLiteral("policy")).toString().toStdString()))
        policy_->setCurrentIndex(policy_->findData(int(*policy)));
    // The spin box clamps what it is given to 1..256, so a stored 500 comes back as 256.
    atATime_->setValue(s.value(QStringLiteral("atATime"), core::kDefaultAtATime).toInt());
    stopRing_->setChecked(s.value(QStringLiteral("stopRingOnFailure"), true).toBool());
    const QStringList paths = s.value(QStringLiteral("images")).toStringList();
    const QVariantList types = s.value(QStringLiteral("entryTypes")).toList();
    const std::string folder = folder_;
    // i counts files that are gone as well, which keeps the types aligned with their paths.
    for (int i = 0; i < paths.size(); ++i) {
        const std::string path = paths[i].toStdString();
        if (!RegularFileExists(path))
            continue;  // gone since: not offered again
        AddImages({path});
        // AddImages() may have added nothing, for instance for a path listed twice. With A, B, A
        // stored, the last image after the third round is B, and without the path check it would
        // get A's type. The type is set through the spin box, whose handler copies it into
        // images_.
        if (i < types.size() && !images_.empty() && images_.back().path == path)
            if (auto* spin = qobject_cast<QSpinBox*>(
                    imageTable_->cellWidget(int(images_.size()) - 1, kImgType)))
                spin->setValue(int(types[i].toUInt()));
    }
    folder_ = folder;  // the chooser's last folder, not that of the last image
    restoring_ = false;
}

// reject() leads to done(), which asks the operator; a dialog still running afterwards means the
// answer was no. The first refusal ends the loop with false, but dialogs closed before it stay
// closed.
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

// QDialog sends accept(), reject() and the window's close button through here, so this one check
// covers them all.
void CFirmwareDlg::done(int result) {
    if (running_) {
        // With no confirm operation the answer counts as no, so a running job then keeps its
        // dialog open. Returning without the base call is what keeps it open.
        const bool leave =
            ops_.confirm &&
            ops_.confirm(tr("The firmware update is still running. Close this window "
                            "anyway? The devices go on with the job, but their "
                            "progress is no longer shown.")
                             .toStdString());
        if (!leave)
            return;
        Finish(true);  // the report records the rows as they stand
    }
    SaveChoices();
    QDialog::done(result);
}

}  // namespace kelmora::app
