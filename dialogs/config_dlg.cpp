#include "dialogs/config_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <utility>

namespace kelmora::dialogs {
namespace {

// Widgets are named by their decimal control id, so findChild can look them up by number.
QString IdName(int id) {
    return QString::number(id);
}

// Both ends are included, so the item for n sits at index n - first.
void FillList(QComboBox* list, const ListRange& range) {
    for (int n = range.first; n <= range.last; ++n)
        list->addItem(QString::number(n));
}

}  // namespace

CConfigDlg::CConfigDlg(std::string path, MessageSink messages, QWidget* parent)
    : QDialog(parent), path_(std::move(path)), messages_(std::move(messages)) {
    // The order matters: OnInitDialog uses the widget pointers that BuildControls sets.
    BuildControls();
    OnInitDialog();
}

void CConfigDlg::BuildControls() {
    setObjectName(QStringLiteral("133"));
    setWindowTitle(tr("Config"));
    auto check = [this](const QString& text, int id) {
        auto* c = new QCheckBox(text, this);
        c->setObjectName(IdName(id));
        return c;
    };
    auto list = [this](int id) {
        auto* l = new QComboBox(this);
        l->setObjectName(IdName(id));
        return l;
    };

    auto* ringBox = new QGroupBox(tr("Ring State"), this);
    ringBox->setObjectName(IdName(IDC_RINGSTATE));
    ordering_ = check(tr("Ordering"), IDC_ORDERING);
    sring_ = check(tr("Sring"), IDC_SRING);
    stp_ = check(tr("STP"), IDC_STP);
    erps_ = check(tr("ERPS"), IDC_ERPS);
    for (QCheckBox* c : {sring_, stp_, erps_})
        c->setEnabled(false);
    auto* ringLayout = new QVBoxLayout(ringBox);
    for (QCheckBox* c : {ordering_, sring_, stp_, erps_})
        ringLayout->addWidget(c);
    ringLayout->addStretch();

    auto* scanBox = new QGroupBox(tr("Scan Option"), this);
    scanBox->setObjectName(IdName(IDC_SCANOPTION));
    badPacket_ = check(tr("Bad Packet"), IDC_BADPACKET);
    specificType_ = check(tr("Specific Type"), IDC_SPECIFICTYPE);
    packetInterval_ = list(IDC_PACKETINTERVAL);
    viewInterval_ = list(IDC_VIEWINTERVAL);
    warningTime_ = list(IDC_WARNINGTIME);
    deleteTime_ = list(IDC_DELETETIME);
    autoStop_ = check(tr("Auto Stop:"), IDC_AUTOSTOP);
    stopTime_ = new QLineEdit(this);
    stopTime_->setObjectName(IdName(IDC_STOPTIME));
    // A number edit: digits only.
    stopTime_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), this));
    stopTime_->setEnabled(false);

    auto* grid = new QGridLayout(scanBox);
    grid->addWidget(badPacket_, 0, 0, 1, 3);
    grid->addWidget(specificType_, 1, 0, 1, 3);
    struct Row {
        const char* label;
        int labelId;
        QWidget* field;
    };
    const Row rows[] = {{QT_TR_NOOP("Packet Interval:"), 1031, packetInterval_},
                        {QT_TR_NOOP("View Interval:"), 1032, viewInterval_},
                        {QT_TR_NOOP("Waring Time:"), 1043, warningTime_},
                        {QT_TR_NOOP("Delte Time:"), -1, deleteTime_}};
    int r = 2;
    for (const Row& row : rows) {
        auto* label = new QLabel(tr(row.label), this);
        if (row.labelId != -1)
            label->setObjectName(IdName(row.labelId));
        grid->addWidget(label, r, 0);
        grid->addWidget(row.field, r, 1);
        grid->addWidget(new QLabel(tr("sec"), this), r, 2);
        ++r;
    }
    grid->addWidget(autoStop_, r, 0);
    grid->addWidget(stopTime_, r, 1);
    grid->addWidget(new QLabel(tr("sec"), this), r, 2);

    auto* save = new QPushButton(tr("Save"), this);
    save->setObjectName(IdName(IDOK));
    save->setDefault(true);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(IdName(IDCANCEL));
    cancel->setAutoDefault(false);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    buttons->addStretch();

    auto* top = new QHBoxLayout(this);
    top->addWidget(ringBox);
    top->addWidget(scanBox);
    top->addLayout(buttons);

    connect(save, &QPushButton::clicked, this, [this] { OnSave(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(packetInterval_, &QComboBox::activated, this,
            [this](int index) { OnPacketIntervalChanged(index); });
    connect(warningTime_, &QComboBox::activated, this,
            [this](int index) { values_.warningTime = warningTime_->itemText(index).toInt(); });
    connect(deleteTime_, &QComboBox::activated, this,
            [this](int index) { values_.deleteTime = deleteTime_->itemText(index).toInt(); });
    connect(ordering_, &QCheckBox::clicked, this, [this] { OnOrderingClicked(); });
    connect(badPacket_, &QCheckBox::clicked, this, [this] { OnBadPacketClicked(); });
    connect(specificType_, &QCheckBox::clicked, this, [this](bool checked) {
        if (checked)
            values_.specifictype = 1;
    });
    connect(autoStop_, &QCheckBox::clicked, this,
            [this](bool checked) { stopTime_->setEnabled(checked); });
}

void CConfigDlg::OnInitDialog() {
    values_ = ReadConfigValues(path_);
    // A non-zero value checks its box, and OnSave stores a checked box as 1, so a 5 in the file
    // comes back as 1.
    const std::pair<QCheckBox*, int> boxes[] = {{ordering_, values_.ordering},
                                                {sring_, values_.sring},
                                                {stp_, values_.stp},
                                                {erps_, values_.erps},
                                                {badPacket_, values_.badpacket},
                                                {specificType_, values_.specifictype},
                                                {autoStop_, values_.autostop}};
    for (const auto& [box, value] : boxes)
        box->setChecked(value != 0);
    stopTime_->setText(QString::number(values_.stopTime));

    // The lists must be filled before an index is selected, since an empty list has nothing to
    // select. Filling appends, so a second call would duplicate the items.
    FillList(packetInterval_, kPacketIntervalList);
    FillList(viewInterval_, kViewIntervalList);
    FillList(warningTime_, kWarningTimeList);
    FillList(deleteTime_, kDeleteTimeList);
    // A value the list cannot show selects the fallback item; the member
    // keeps the value read, and Save writes it back unless an item is picked.
    packetInterval_->setCurrentIndex(ListIndexFor(kPacketIntervalList, values_.packetInterval));
    viewInterval_->setCurrentIndex(ListIndexFor(kViewIntervalList, values_.viewInterval));
    warningTime_->setCurrentIndex(ListIndexFor(kWarningTimeList, values_.warningTime));
    deleteTime_->setCurrentIndex(ListIndexFor(kDeleteTimeList, values_.deleteTime));

    viewInterval_->setEnabled(false);
    stopTime_->setEnabled(values_.autostop == 1);
}

void CConfigDlg::OnPacketIntervalChanged(int index) {
    // The number is taken from the item's text, so it does not depend on where the range starts.
    values_.packetInterval = packetInterval_->itemText(index).toInt();
    values_.viewInterval = values_.packetInterval;
    // Reuses the packet list's index, which shows the same number only while both ranges start at
    // the same value.
    viewInterval_->setCurrentIndex(index);
}

void CConfigDlg::OnOrderingClicked() {
    // Unchecking changes nothing else, so Ordering and Bad Packet may both be off; checking one
    // clears the other, so clicks never leave both on.
    if (!ordering_->isChecked())
        return;
    for (QCheckBox* c : {sring_, stp_, erps_, badPacket_})
        c->setChecked(false);
    values_.ordering = 1;
    values_.sring = values_.stp = values_.erps = values_.badpacket = 0;
}

// Mirrors OnOrderingClicked. The setChecked calls do not emit clicked, so the two handlers cannot
// trigger each other.
void CConfigDlg::OnBadPacketClicked() {
    if (!badPacket_->isChecked())
        return;
    for (QCheckBox* c : {erps_, ordering_, sring_, stp_})
        c->setChecked(false);
    values_.badpacket = 1;
    values_.erps = values_.ordering = values_.sring = values_.stp = 0;
}

void CConfigDlg::OnSave() {
    values_.ordering = ordering_->isChecked() ? 1 : 0;
    values_.sring = sring_->isChecked() ? 1 : 0;
    values_.stp = stp_->isChecked() ? 1 : 0;
    values_.erps = erps_->isChecked() ? 1 : 0;
    values_.badpacket = badPacket_->isChecked() ? 1 : 0;
    values_.specifictype = specificType_->isChecked() ? 1 : 0;
    values_.autostop = autoStop_->isChecked() ? 1 : 0;
    values_.stopTime = stopTime_->text().toInt();  // empty reads as 0
    if (values_.autostop && values_.stopTime < kMinimumStopTime) {
        messages_(UiText::Tr("please check auto stop, minimum value = 20Sec"));
        stopTime_->setText(QString::number(kMinimumStopTime));
        return;
    }
    std::string error;
    if (!SaveConfigValues(path_, values_, &error)) {
        // The operator must know the options were not saved.
        messages_(error);
        return;
    }
    accept();
}

}  // namespace kelmora::dialogs
