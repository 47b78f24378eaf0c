// "Save capture…" of the window menu: the frames the current scan session
// sent and received (and the UDP discovery datagrams) as a pcapng file that
// Wireshark reads with the Kelmora dissector. Available while a scan runs and
// after it, as soon as the session has recorded a frame.
#include "app/veyradlg.h"

#include "devlink/capture_recording.h"
#include "platform/app_settings.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QMenu>

namespace kelmora::app {

void CveyraDlg::AddCaptureAction() {
    // The ring's size is a setting, read once at start.
    devlink::SetCaptureRingFrames(devlink::CaptureRingFramesFromText(
        platform::ReadAppSetting(devlink::kCaptureRingFramesKey, "")));
    auto* action = new QAction(QStringLiteral("Save capture…"), this);
    action->setObjectName(QStringLiteral("saveCapture"));
    action->setEnabled(devlink::CapturedFrameCount() > 0);
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, [this] { OnSaveCapture(); });
    // Each refresh tick (timer 2) runs while a scan does: the menu follows it.
    connect(this, &CveyraDlg::DeviceListRefreshed, action,
            [action] { action->setEnabled(devlink::CapturedFrameCount() > 0); });
    addAction(action);
    if (toolsMenu_) {
        toolsMenu_->addSeparator();
        toolsMenu_->addAction(action);
    }
}

void CveyraDlg::OnSaveCapture(const QString& path) {
    if (devlink::CapturedFrameCount() == 0) {
        messageBox_->Show("No frames recorded yet: start a scan first.");
        return;
    }
    QString file = path;
    if (file.isEmpty()) {
        const QString name =
            QStringLiteral("kelmora-%1-%2.pcapng")
                .arg(QString::fromStdString(adapterName.empty() ? "scan" : adapterName),
                     QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
        file = QFileDialog::getSaveFileName(
            this, QStringLiteral("Save capture"), QDir::home().filePath(name),
            QStringLiteral("pcapng captures (*.pcapng);;All files (*)"));
    }
    if (file.isEmpty())
        return;
    std::string error;
    size_t frames = 0;
    if (!devlink::SaveCapture(file.toStdString(), &error, &frames)) {
        messageBox_->Show("The capture could not be written: " + error);
        return;
    }
    messageBox_->Show(std::to_string(frames) + " frame(s) written to " + file.toStdString());
}

}  // namespace kelmora::app
