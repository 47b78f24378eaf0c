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

QString DefaultCaptureFileName(const std::string& adapterName, const QDateTime& now) {
    // "{eth0}" is the adapter's braced system name; a file name needs none
    // of the braces (nor a separator, should a name ever hold one).
    QString adapter;
    for (const char c : adapterName)
        if (c != '{' && c != '}' && c != '/')
            adapter += QLatin1Char(c);
    if (adapter.isEmpty())
        adapter = QStringLiteral("scan");
    return QStringLiteral("kelmora-%1-%2.pcapng")
        .arg(adapter, now.toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

QString CaptureSpanText(const devlink::CaptureSpan& span) {
    if (span.frames == 0)
        return CveyraDlg::tr("Save capture");
    const QDateTime first = QDateTime::fromMSecsSinceEpoch(span.firstUs / 1000);
    const QDateTime last = QDateTime::fromMSecsSinceEpoch(span.lastUs / 1000);
    const qint64 minutes = (span.lastUs - span.firstUs) / 60'000'000;
    const QString format = first.date() == last.date() ? QStringLiteral("HH:mm:ss")
                                                       : QStringLiteral("yyyy-MM-dd HH:mm:ss");
    QString text = CveyraDlg::tr("Save capture: %1 frames from %2 to %3 (%4 min)")
                       .arg(span.frames)
                       .arg(first.toString(format), last.toString(format))
                       .arg(minutes);
    if (span.dropped > 0)
        text += CveyraDlg::tr("; %1 older frames no longer held").arg(span.dropped);
    return text;
}

void CveyraDlg::AddCaptureAction() {
    // The ring's size is a setting, read once at start.
    devlink::SetCaptureRingFrames(devlink::CaptureRingFramesFromText(
        platform::ReadAppSetting(devlink::kCaptureRingFramesKey, "")));
    devlink::SetCaptureRingBytes(devlink::CaptureRingBytesFromText(
        platform::ReadAppSetting(devlink::kCaptureRingMiBKey, "")));
    auto* action = new QAction(tr("Save capture…"), this);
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
        messageBox_->Show(dialogs::UiText::Tr("No frames recorded yet: start a scan first."));
        return;
    }
    QString file = path;
    if (file.isEmpty()) {
        file = QFileDialog::getSaveFileName(this, CaptureSpanText(devlink::CurrentCaptureSpan()),
                                            QDir::home().filePath(DefaultCaptureFileName(
                                                adapterName, QDateTime::currentDateTime())),
                                            tr("pcapng captures (*.pcapng);;All files (*)"));
    }
    if (file.isEmpty())
        return;
    std::string error;
    size_t frames = 0;
    if (!devlink::SaveCapture(file.toStdString(), &error, &frames)) {
        messageBox_->Show(dialogs::UiText::Tr("The capture could not be written: %1").Arg(error));
        return;
    }
    messageBox_->Show(
        dialogs::UiText::Tr("%1 frame(s) written to %2").Arg(frames).Arg(file.toStdString()));
}

}  // namespace kelmora::app
