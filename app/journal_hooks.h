// What the window records in the journal, kept apart from the handlers: each
// hook is one call where the handler acts.
#pragma once

#include "app/copydata_commands.h"
#include "app/message_box.h"
#include "devlink/device_record.h"
#include "devlink/list_rows.h"

#include <memory>
#include <string>

namespace kelmora::app {

// A change command the window is about to carry out (105, 302, 103, 113,
// firmware jobs, 111), with the device's row as the list shows it before.
void JournalCommand(const DecodedCommand& cmd, uint32_t code, const std::string& adapter,
                    const devlink::DeviceRows& list);

// A row the refresh wrote (mode 1 insert, 2 refresh, 3 late, 4 delete).
void JournalRowWritten(int mode, const devlink::SharedMeomory_t& record,
                       const devlink::DeviceRows& list, int row, const std::string& adapter);

// Records every message the operator is shown, then shows it.
std::shared_ptr<MessageBoxSeam> JournalingMessageBox(std::shared_ptr<MessageBoxSeam> inner);

}  // namespace kelmora::app
