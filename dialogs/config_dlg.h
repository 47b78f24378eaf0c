// CConfigDlg: the modal Config dialog over scanconfig.ini. It shows the scan
// options, keeps Ordering and Bad Packet exclusive, and on Save checks the
// auto stop's minimum and writes every value in a fixed order. Saved values
// take effect at the next scan start. Controls carry their ids as object names.
#pragma once

#include "dialogs/config_values.h"
#include "dialogs/message_sink.h"

#include <QDialog>

#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace kelmora::dialogs {

class CConfigDlg : public QDialog {
    Q_OBJECT
  public:
    enum ControlId {
        IDOK = 1,
        IDCANCEL = 2,
        IDC_PACKETINTERVAL = 1014,
        IDC_STOPTIME = 1017,
        IDC_ORDERING = 1022,
        IDC_SRING = 1023,
        IDC_STP = 1024,
        IDC_ERPS = 1025,
        IDC_RINGSTATE = 1026,
        IDC_SCANOPTION = 1027,
        IDC_BADPACKET = 1028,
        IDC_SPECIFICTYPE = 1029,
        IDC_VIEWINTERVAL = 1033,
        IDC_WARNINGTIME = 1034,
        IDC_DELETETIME = 1035,
        IDC_AUTOSTOP = 1038,
    };

    // `path`: the scanconfig.ini to show and save.
    CConfigDlg(std::string path, MessageSink messages, QWidget* parent = nullptr);

    // The dialog's members (the values to be saved).
    const ConfigValues& values() const { return values_; }

    // Save (button 1): validates, writes and closes; stays open on a refusal.
    void OnSave();

  private:
    void BuildControls();
    void OnInitDialog();
    void OnPacketIntervalChanged(int index);
    void OnOrderingClicked();
    void OnBadPacketClicked();

    std::string path_;
    MessageSink messages_;
    ConfigValues values_;

    QCheckBox* ordering_ = nullptr;
    QCheckBox* sring_ = nullptr;
    QCheckBox* stp_ = nullptr;
    QCheckBox* erps_ = nullptr;
    QCheckBox* badPacket_ = nullptr;
    QCheckBox* specificType_ = nullptr;
    QCheckBox* autoStop_ = nullptr;
    QComboBox* packetInterval_ = nullptr;
    QComboBox* viewInterval_ = nullptr;
    QComboBox* warningTime_ = nullptr;
    QComboBox* deleteTime_ = nullptr;
    QLineEdit* stopTime_ = nullptr;
};

}  // namespace kelmora::dialogs
