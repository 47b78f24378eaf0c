// Temporary bodies of the refresh cycle until the device-list area provides
// them: the status text and the auto stop; the list itself is not filled.
#include "app/veyradlg.h"

namespace kelmora::app {

void CveyraDlg::RefreshDevices() {
    SetStatusText(0, "Scanning...");
    if (RunAutoStop())
        return;
}

void CveyraDlg::MergeIntoList(devlink::DeviceSnapshot&) {}

void CveyraDlg::UpdateGuiList(int, int, const devlink::_SharedMeomory_t_&) {}

}  // namespace kelmora::app
