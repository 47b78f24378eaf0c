// "Apply address plan": the preview of a plan against the devices listed
// (MAC, current and planned settings, what will happen), or its bad lines
// when it has any (then nothing can be sent); after the send, what became of
// each device over the next refreshes. The plan's reading, comparison and
// judgement are devlink/address_plan.h; the window does the sending.
#pragma once

#include "app/message_box.h"
#include "devlink/address_plan.h"

#include <QCoreApplication>
#include <QDialog>

#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

namespace kelmora::app {

class AddressPlanDialog : public QDialog {
    Q_DECLARE_TR_FUNCTIONS(kelmora::app::AddressPlanDialog)

  public:
    // Sends the steps that StepSends() allows; returns how many went out.
    using Sender =
        std::function<int(const std::vector<devlink::PlanStep>& steps, bool allowDuplicates)>;
    // Refreshes after the send that decide each device's outcome.
    static constexpr int kRefreshesToJudge = devlink::kPlanRefreshesWatched;

    AddressPlanDialog(const QString& fileName, devlink::AddressPlan plan,
                      std::vector<devlink::PlanStep> steps, MessageBoxSeam& messages, Sender send,
                      QWidget* parent = nullptr);

    // The "Send" button: asks first when a step would create a duplicate
    // address, then sends. False when nothing was sent.
    bool Apply();
    // One complete refresh of the list after the send; ignored before it and
    // once the outcome is judged.
    void AddRefresh(std::vector<devlink::DeviceTableRow> rows);

    bool judged() const { return static_cast<int>(refreshes_.size()) >= kRefreshesToJudge; }
    const std::vector<devlink::PlanStep>& steps() const { return steps_; }
    std::vector<devlink::PlanOutcome> outcomes() const;
    QTableWidget* table() const { return table_; }
    QPushButton* sendButton() const { return send_; }
    QString summary() const;

  private:
    void ShowOutcomes();

    devlink::AddressPlan plan_;
    std::vector<devlink::PlanStep> steps_;
    MessageBoxSeam& messages_;
    Sender sender_;
    std::vector<std::vector<devlink::DeviceTableRow>> refreshes_;
    bool sent_ = false;
    bool allowDuplicates_ = false;  // as the send was made
    QLabel* summary_;
    QTableWidget* table_;
    QPushButton* send_;
};

}  // namespace kelmora::app
