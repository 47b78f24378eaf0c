// The tools of the window menu (the window's context menu): the ring view,
// the list's export to CSV and address plans; and what follows each refresh:
// the duplicate-address marks and the plan's outcome.
#include "app/veyradlg.h"

#include "app/copydata_commands.h"
#include "app/device_list_view.h"
#include "app/journal_hooks.h"
#include "app/ring_view.h"
#include "app/window_widgets.h"
#include "core/user_files.h"
#include "devlink/device_table.h"
#include "devlink/duplicate_addresses.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSaveFile>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <thread>

namespace kelmora::app {

namespace {
// A plan is a small text; anything larger is not one.
constexpr qint64 kMaxPlanBytes = 4 << 20;
}  // namespace

void CveyraDlg::AddToolActions() {
    // The tools, once: each is in the Tools menu and the window's right-click
    // menu, with its shortcut. One more tool is one more line here.
    struct Tool {
        const char* name;
        QString text;
        QKeySequence shortcut;
        std::function<void()> run;
    };
    const Tool tools[] = {
        {"ringView", tr("Ring View…"), QKeySequence(Qt::CTRL | Qt::Key_R),
         [this] { OnRingView(); }},
        {"exportList", tr("Export list to CSV…"), QKeySequence(Qt::CTRL | Qt::Key_E),
         [this] { OnExportList(); }},
        {"applyPlan", tr("Apply address plan…"), QKeySequence(Qt::CTRL | Qt::Key_P),
         [this] { OnApplyPlan(); }},
        {"commissioningReport", tr("Commissioning report…"), QKeySequence(),
         [this] { OnCommissioningReport(); }},
    };
    toolsMenu_ = menuBar_ ? menuBar_->addMenu(tr("&Tools")) : nullptr;
    QMenu* menu = toolsMenu_;
    for (const Tool& tool : tools) {
        auto* action = new QAction(tool.text, this);
        action->setObjectName(QString::fromLatin1(tool.name));
        action->setShortcut(tool.shortcut);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, tool.run);
        addAction(action);
        if (menu)
            menu->addAction(action);
    }
    connect(this, &CveyraDlg::DeviceListRefreshed, this, [this] { AfterListRefresh(); });
}

std::vector<devlink::DeviceTableRow> CveyraDlg::ListTable() const {
    std::vector<devlink::DeviceTableRow> rows;
    rows.reserve(static_cast<size_t>(list_->RowCount()));
    for (int r = 0; r < list_->RowCount(); ++r)
        rows.push_back(devlink::TableRowFromList(*list_, r));
    devlink::MarkDuplicateAddresses(&rows);
    return rows;
}

std::vector<devlink::AddressHolder> CveyraDlg::ListAddressHolders() const {
    std::vector<devlink::AddressHolder> holders;
    holders.reserve(static_cast<size_t>(list_->RowCount()));
    for (int r = 0; r < list_->RowCount(); ++r)
        holders.push_back({list_->ColumnText(r, devlink::kListColMac),
                           list_->ColumnText(r, devlink::kListColIp)});
    return holders;
}

void CveyraDlg::AfterListRefresh() {
    ApplyRememberedSort();
    list_->ApplyFilter();
    // Every refresh needs only MAC and IP for the duplicate marks; the whole
    // table is built only while a plan is being judged.
    const std::vector<devlink::DuplicateAddress> duplicates =
        devlink::FindDuplicateAddresses(ListAddressHolders());
    list_->SetDuplicateAddresses(duplicates);
    // After the marks: their icon and bold text count in the fit.
    list_->FitColumnsOnFirstFill();
    // Pane 1 names the duplicate addresses; pane 0 belongs to the scan texts.
    std::string note;
    for (const devlink::DuplicateAddress& d : duplicates)
        note += (note.empty() ? "" : "; ") + devlink::DuplicateAddressNote(d);
    SetStatusText(1, note);
    panes_[1]->setToolTip(Q(note));
    // A list emptied by the Refresh button is no scan result.
    if (planDialog_ && !listEmptied_)
        planDialog_->AddRefresh(ListTable());
    if (!listEmptied_)
        JournalAfterRefresh(*list_, duplicates, adapterName, planDialog_);
}

std::string CveyraDlg::DuplicateConflicts(
    const std::vector<std::pair<std::string, std::string>>& changes) const {
    // Devices being readdressed give up their present addresses.
    std::vector<devlink::AddressHolder> others = ListAddressHolders();
    std::erase_if(others, [&](const devlink::AddressHolder& h) {
        return std::any_of(changes.begin(), changes.end(), [&](const auto& change) {
            return devlink::SameMac(change.first, h.mac);
        });
    });
    std::string conflicts;
    for (const auto& [mac, ip] : changes) {
        std::string holders;
        for (const std::string& holder : devlink::OtherHoldersOf(others, ip, mac))
            holders += (holders.empty() ? "" : ", ") + holder;
        if (!holders.empty())
            conflicts += "\n" + ip + " for " + mac + " is held by " + holders;
    }
    return conflicts;
}

void CveyraDlg::OnRingView() {
    if (!ringView_) {
        ringView_ = new RingViewDialog([this] { return RingRowsFromList(*list_); }, this);
        ringView_->setAttribute(Qt::WA_DeleteOnClose);
        connect(this, &CveyraDlg::DeviceListRefreshed, ringView_, &RingViewDialog::Reload);
    }
    ringView_->show();
    ringView_->raise();
    ringView_->activateWindow();
}

void CveyraDlg::OnExportList(const QString& path) {
    QString file = path;
    if (file.isEmpty())
        file = QFileDialog::getSaveFileName(this, tr("Export list to CSV"),
                                            QDir::home().filePath(QStringLiteral("devices.csv")),
                                            tr("CSV files (*.csv);;All files (*)"));
    if (file.isEmpty())
        return;
    const std::vector<devlink::DeviceTableRow> rows = ListTable();
    // Which list it was, and when: a leading comment that address plans skip,
    // so the file can be edited into a plan.
    const std::string csv = devlink::ExportCommentLine(double(std::time(nullptr)), adapterName,
                                                       core::UserName(), core::HostName()) +
                            devlink::DeviceTableCsv(rows);
    // Written whole or not at all: an existing file is replaced only on success.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(csv.data(), static_cast<qint64>(csv.size())) != static_cast<qint64>(csv.size()) ||
        !out.commit()) {
        // The error is Qt's, already in the operator's language.
        messageBox_->Show(dialogs::UiText::Tr("Cannot write %1: %2")
                              .Arg(file.toStdString())
                              .Arg(out.errorString().toStdString()));
        return;
    }
    messageBox_->Show(
        dialogs::UiText::Tr("%1 device(s) written to %2").Arg(rows.size()).Arg(file.toStdString()));
}

void CveyraDlg::OnApplyPlan(const QString& path) {
    QString file = path;
    if (file.isEmpty())
        file = QFileDialog::getOpenFileName(this, tr("Apply address plan"), QDir::homePath(),
                                            tr("CSV files (*.csv);;All files (*)"));
    if (file.isEmpty())
        return;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        messageBox_->Show(dialogs::UiText::Tr("Cannot read %1: %2")
                              .Arg(file.toStdString())
                              .Arg(in.errorString().toStdString()));
        return;
    }
    if (in.size() > kMaxPlanBytes) {
        messageBox_->Show(
            dialogs::UiText::Tr("%1 is too large for an address plan").Arg(file.toStdString()));
        return;
    }
    const QByteArray text = in.readAll();
    devlink::AddressPlan plan = devlink::ParseAddressPlan(
        std::string_view(text.constData(), static_cast<size_t>(text.size())));
    std::vector<devlink::PlanStep> steps;
    if (plan.ok())
        steps = devlink::ComparePlan(plan.entries, ListTable());
    if (planDialog_)
        planDialog_->close();
    planDialog_ = new AddressPlanDialog(
        QFileInfo(file).fileName(), std::move(plan), std::move(steps), *messageBox_,
        [this](const std::vector<devlink::PlanStep>& s, bool allowDuplicates) {
            return SendPlanSteps(s, allowDuplicates);
        },
        this);
    planDialog_->setAttribute(Qt::WA_DeleteOnClose);
    JournalPlanOpened(planDialog_, file.toStdString(), text.toStdString());
    planDialog_->show();
}

int CveyraDlg::SendPlanSteps(const std::vector<devlink::PlanStep>& steps, bool allowDuplicates) {
    int sent = 0;
    WaitCursor wait;
    const bool startScanAfter = PrepareSendsWithoutScan();
    for (const devlink::PlanStep& step : steps) {
        if (!devlink::StepSends(step, allowDuplicates))
            continue;
        const auto mac = devlink::ParseMacText(step.entry.mac);
        if (!mac)
            continue;
        // Each device by its own protocol, through this window's own handler
        // as a sibling's command would go: code 302 for a link-layer device,
        // code 103 with its model for a specific-type one (then a 10 ms pause,
        // as IP Setting makes).
        const devlink::PlanEntry& e = step.entry;
        if (devlink::PathSendsIpSetting(step.path)) {
            const IpSetNetRecord rec = MakeIpSetNetRecord(mac->data(), e.ip, e.mask, e.gateway);
            SendToWindow(options_.title, MSG_IP_SET_NET, &rec, sizeof rec);
        }
        if (devlink::PathSendsSpecificSet(step.path)) {
            const SpecificSetParams p =
                MakeSpecificSetParams(mac->data(), e.ip, e.mask, e.gateway, step.seen.model);
            SendToWindow(options_.title, MSG_SPECIFIC_IP_SET, &p, sizeof p);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ++sent;
    }
    if (startScanAfter)
        OnScanButton();
    return sent;
}

}  // namespace kelmora::app
