#include "app/address_plan_dlg.h"

#include "app/window_widgets.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kelmora::app {

namespace {

// The order here fixes the column positions and must match the header labels set in the
// constructor; kColumns is the count.
enum Column { kColLine, kColMac, kColNow, kColPlanned, kColAction, kColResult, kColumns };

std::string Settings(const std::string& ip, const std::string& mask, const std::string& gw) {
    return ip + " / " + mask + " / " + gw;
}

// Wording for the Action column, used again by Apply() in its question about duplicates. A kSend
// step on a path other than kSpecific falls through to the general action name.
std::string ActionText(const devlink::PlanStep& step) {
    if (step.action == devlink::PlanAction::kCannotChange)
        return "cannot be changed: no request sets the address of device type \"" +
               step.seen.deviceType + "\"";
    if (step.action == devlink::PlanAction::kSend && step.path == devlink::PlanPath::kSpecific)
        return "send (UDP set request)";
    if (step.action != devlink::PlanAction::kDuplicate)
        return devlink::PlanActionName(step.action);
    std::string held;
    // The comma goes in front of every MAC but the first, so conflicts A and B read "A, B".
    for (const std::string& mac : step.conflicts)
        held += (held.empty() ? "" : ", ") + mac;
    return "would create a duplicate: " + devlink::PlanAddressText(step.entry.ip) + " is held by " +
           held;
}

// Returns an item without an owner; the table takes it over in setItem(). The flags leave out
// Qt::ItemIsEditable, so the cell can be selected but not changed.
QTableWidgetItem* Cell(const std::string& text) {
    auto* item = new QTableWidgetItem(Q(text));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

}  // namespace

AddressPlanDialog::AddressPlanDialog(const QString& fileName, devlink::AddressPlan plan,
                                     std::vector<devlink::PlanStep> steps, MessageBoxSeam& messages,
                                     Sender send, QWidget* parent)
    : QDialog(parent),
      plan_(std::move(plan)),
      steps_(std::move(steps)),
      messages_(messages),
      sender_(std::move(send)) {
    setObjectName(QStringLiteral("addressPlan"));
    setWindowTitle(tr("Apply address plan - %1").arg(fileName));
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("planSummary"));
    summary_->setWordWrap(true);
    table_ = new QTableWidget(this);
    table_->setObjectName(QStringLiteral("planTable"));
    table_->verticalHeader()->hide();
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->horizontalHeader()->setStretchLastSection(true);
    auto* buttons = new QDialogButtonBox(this);
    send_ = buttons->addButton(tr("Send"), QDialogButtonBox::AcceptRole);
    send_->setObjectName(QStringLiteral("planSend"));
    send_->setAutoDefault(false);
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    close->setAutoDefault(false);
    connect(send_, &QPushButton::clicked, this, [this] { Apply(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(summary_);
    layout->addWidget(table_, 1);
    layout->addWidget(buttons);

    if (!plan_.ok()) {
        // Bad lines: every one with its line number, and no way to send.
        table_->setColumnCount(2);
        table_->setHorizontalHeaderLabels({tr("Line"), tr("Problem")});
        table_->setRowCount(static_cast<int>(plan_.errors.size()));
        for (size_t i = 0; i < plan_.errors.size(); ++i) {
            table_->setItem(static_cast<int>(i), 0, Cell(std::to_string(plan_.errors[i].line)));
            table_->setItem(static_cast<int>(i), 1, Cell(plan_.errors[i].reason));
        }
        summary_->setText(tr("The plan has %1 bad line(s). Nothing will be sent while any "
                             "line is wrong: correct the file and apply it again.")
                              .arg(plan_.errors.size()));
        send_->setEnabled(false);
        send_->hide();
    } else {
        table_->setColumnCount(kColumns);
        table_->setHorizontalHeaderLabels({tr("Line"), tr("MAC"), tr("Now: IP / mask / gateway"),
                                           tr("Planned: IP / mask / gateway"), tr("Action"),
                                           tr("Result")});
        table_->setRowCount(static_cast<int>(steps_.size()));
        int sends = 0, duplicates = 0, unchangeable = 0;
        for (size_t i = 0; i < steps_.size(); ++i) {
            const devlink::PlanStep& s = steps_[i];
            const int row = static_cast<int>(i);
            table_->setItem(row, kColLine, Cell(std::to_string(s.entry.line)));
            // Named with its location, as every confirmation names a device.
            table_->setItem(
                row, kColMac,
                Cell(s.entry.mac +
                     (s.seen.location.empty() ? std::string() : "  (" + s.seen.location + ")")));
            table_->setItem(row, kColNow,
                            Cell(s.action == devlink::PlanAction::kNotPresent
                                     ? "-"
                                     : Settings(s.seen.ip, s.seen.mask, s.seen.gateway)));
            table_->setItem(row, kColPlanned,
                            Cell(Settings(devlink::PlanAddressText(s.entry.ip),
                                          devlink::PlanAddressText(s.entry.mask),
                                          devlink::PlanAddressText(s.entry.gateway))));
            QTableWidgetItem* action = Cell(ActionText(s));
            if (s.action == devlink::PlanAction::kDuplicate ||
                s.action == devlink::PlanAction::kCannotChange)
                action->setForeground(QColor(200, 40, 40));
            table_->setItem(row, kColAction, action);
            table_->setItem(row, kColResult, Cell("did not take"));  // sizes the column
            sends += s.action == devlink::PlanAction::kSend ? 1 : 0;
            duplicates += s.action == devlink::PlanAction::kDuplicate ? 1 : 0;
            unchangeable += s.action == devlink::PlanAction::kCannotChange ? 1 : 0;
        }
        send_->setText(tr("Send %1 change(s)").arg(sends + duplicates));
        send_->setEnabled(sends + duplicates > 0);
        QString text = tr("%1 device(s) planned: %2 to send").arg(steps_.size()).arg(sends);
        if (duplicates > 0)
            text +=
                tr(", %1 would create a duplicate address (asked before sending)").arg(duplicates);
        if (unchangeable > 0)
            text += tr(", %1 cannot be changed by a plan").arg(unchangeable);
        summary_->setText(text + tr(". Nothing is sent until you press Send."));
    }
    table_->resizeColumnsToContents();
    if (plan_.ok())
        for (int row = 0; row < table_->rowCount(); ++row)
            table_->item(row, kColResult)->setText(QString());
    resize(std::min(1100, table_->horizontalHeader()->length() + 60), 420);
}

bool AddressPlanDialog::Apply() {
    if (!plan_.ok() || sent_)
        return false;
    // Asked in the confirmation that scrolls and fits the screen: a plan may
    // name hundreds of devices.
    Confirmation duplicates;
    duplicates.headline =
        dialogs::UiText::Tr("The plan gives addresses that other listed devices hold:");
    for (const devlink::PlanStep& s : steps_)
        if (s.action == devlink::PlanAction::kDuplicate)
            duplicates.lines.push_back(ActionText(s) + " (for " + s.entry.mac + ")");
    duplicates.question = dialogs::UiText::Tr("Send these too, creating duplicate addresses?");
    bool allowDuplicates = false;
    if (!duplicates.lines.empty()) {
        if (messages_.Confirm(duplicates) != ConfirmAnswer::kYes)
            return false;
        allowDuplicates = true;
    }
    allowDuplicates_ = allowDuplicates;
    const int count = sender_ ? sender_(steps_, allowDuplicates) : 0;
    sent_ = true;
    send_->setEnabled(false);
    for (size_t i = 0; i < steps_.size(); ++i)
        table_->item(static_cast<int>(i), kColResult)
            ->setText(devlink::StepSends(steps_[i], allowDuplicates) ? QStringLiteral("waiting")
                                                                     : QStringLiteral("-"));
    summary_->setText(
        tr("%1 change(s) sent; watching the next %2 refreshes.").arg(count).arg(kRefreshesToJudge));
    return true;
}

void AddressPlanDialog::AddRefresh(std::vector<devlink::DeviceTableRow> rows) {
    if (!sent_ || judged())
        return;
    // Earlier refreshes are kept, because the outcome of a step is worked out from the whole
    // series and judged() counts its length.
    refreshes_.push_back(std::move(rows));
    ShowOutcomes();
}

// Works everything out afresh from the stored refreshes and returns one outcome per step, in step
// order, so an index here is also a table row.
std::vector<devlink::PlanOutcome> AddressPlanDialog::outcomes() const {
    std::vector<devlink::PlanOutcome> out;
    for (const devlink::PlanStep& s : steps_)
        out.push_back(devlink::ClassifyOutcome(s, refreshes_));
    return out;
}

void AddressPlanDialog::ShowOutcomes() {
    const std::vector<devlink::PlanOutcome> results = outcomes();
    // Counted apart: a step sent and applied, and a device that already held
    // its planned settings, are different news for the operator.
    int sent = 0, applied = 0, notSeen = 0, notTaken = 0, unchanged = 0, notSent = 0;
    for (size_t i = 0; i < results.size(); ++i) {
        const devlink::PlanOutcome o = results[i];
        const devlink::PlanStep& step = steps_[i];
        if (devlink::StepSends(step, allowDuplicates_)) {
            ++sent;
            applied += o == devlink::PlanOutcome::kApplied ? 1 : 0;
            notSeen += o == devlink::PlanOutcome::kNotSeen ? 1 : 0;
            notTaken += o == devlink::PlanOutcome::kDidNotTake ? 1 : 0;
        } else if (step.action == devlink::PlanAction::kUnchanged) {
            ++unchanged;
        } else {
            ++notSent;
        }
        // Until judged, only a device already showing its new settings is final.
        QString text = QString::fromLatin1(devlink::PlanOutcomeName(o));
        if (!judged() && o != devlink::PlanOutcome::kApplied)
            text = QStringLiteral("waiting");
        QTableWidgetItem* cell = table_->item(static_cast<int>(i), kColResult);
        cell->setText(text);
        cell->setForeground(o == devlink::PlanOutcome::kApplied ? QColor(30, 130, 50)
                            : judged()                          ? QColor(200, 40, 40)
                                                                : QColor(Qt::black));
    }
    if (judged())
        summary_->setText(
            tr("Sent %1: %2 applied, %3 did not take, %4 not seen; %5 unchanged, %6 not sent.")
                .arg(sent)
                .arg(applied)
                .arg(notTaken)
                .arg(notSeen)
                .arg(unchanged)
                .arg(notSent));
    else
        summary_->setText(
            tr("Sent %1: %2 applied so far; %3 unchanged; refresh %4 of %5 after the send.")
                .arg(sent)
                .arg(applied)
                .arg(unchanged)
                .arg(refreshes_.size())
                .arg(kRefreshesToJudge));
}

QString AddressPlanDialog::summary() const {
    return summary_->text();
}

}  // namespace kelmora::app
