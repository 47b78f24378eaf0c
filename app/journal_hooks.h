// What the window records in the journal, kept apart from the handlers: each
// hook is one call where the handler acts.
#pragma once

#include "app/copydata_commands.h"
#include "app/message_box.h"
#include "devlink/address_plan.h"
#include "devlink/device_record.h"
#include "devlink/duplicate_addresses.h"
#include "devlink/list_rows.h"
#include "dialogs/local_network_dlg.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace kelmora::platform {
class CopyDataServer;
}
namespace kelmora::dialogs {
class CLoginDlg;
}

namespace kelmora::app {

class AddressPlanDialog;

// A change command the window is about to carry out (105, 302, 103, 113,
// firmware jobs), with the device's row as the list shows it before. An IP
// setting is followed up over the next refreshes (JournalAfterRefresh).
void JournalCommand(const DecodedCommand& cmd, uint32_t code, const std::string& adapter,
                    const devlink::DeviceRows& list);

// The TFTP server's start (code 111): `refused` is why it did not start
// (empty when it runs), `folder` what requests without an alias are served from.
void JournalTftpStart(const std::string& refused, const std::string& folder,
                      const std::string& adapter);

// A row the refresh wrote (mode 1 insert, 2 refresh, 3 late, 4 delete).
void JournalRowWritten(int mode, const devlink::SharedMeomory_t& record,
                       const devlink::DeviceRows& list, int row, const std::string& adapter);

// After each refresh of the list: whether the IP settings sent were taken,
// duplicate addresses found or cleared, rings opened or closed again, and
// the outcome of an address plan once the refreshes have judged it.
void JournalAfterRefresh(const devlink::DeviceRows& list,
                         const std::vector<devlink::DuplicateAddress>& duplicates,
                         const std::string& adapter, AddressPlanDialog* plan);

// An address plan opened in the window: its file and text, for the record
// written once the plan has been sent and judged.
void JournalPlanOpened(const AddressPlanDialog* plan, const std::string& path,
                       const std::string& text);

// The Local Network dialog's change of the PC adapter's address: the
// helper's result with the old and new addresses, and its refusals.
dialogs::CLocalNetworkDlg::Operations JournalingLocalNetwork(
    dialogs::CLocalNetworkDlg::Operations ops, const std::string& adapter, const std::string& oldIp,
    const std::string& oldMask, const std::string& oldGateway);

// The Login dialog's logins, logouts and refusals.
void JournalLogins(dialogs::CLoginDlg& dialog, const std::string& adapter);

// The scan's link going down and coming back.
void JournalLinkChanged(bool down, qint64 sinceCalendarSec, const QString& adapter);

// Peers the window's copy-data server refuses for their credentials, and the
// helpers' refusals (veyra-sockets) as the program sees them.
void JournalRefusals(platform::CopyDataServer& bus);

// Records every message the operator is shown, then shows it.
std::shared_ptr<MessageBoxSeam> JournalingMessageBox(std::shared_ptr<MessageBoxSeam> inner);

}  // namespace kelmora::app
