// The tools of the window menu (the window's context menu): the ring view.
#include "app/veyradlg.h"

#include "app/device_list_view.h"
#include "app/ring_view.h"

#include <QAction>

namespace kelmora::app {

void CveyraDlg::AddToolActions() {
    auto add = [this](const char* name, const QString& text, void (CveyraDlg::*handler)()) {
        auto* action = new QAction(text, this);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
        addAction(action);
    };
    add("ringView", QStringLiteral("Ring View…"), &CveyraDlg::OnRingView);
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

}  // namespace kelmora::app
