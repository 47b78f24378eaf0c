// The process-wide re-entrant lock of the scan: it guards the capture handle,
// the device map, the receive-thread handle, the UDP engine's sockets and flags
// and the transaction id. Re-entrant because the firmware-update path takes it
// and then takes it again on the same thread. No thread holds it while waiting
// for another thread.
#pragma once

#include <mutex>

namespace kelmora::devlink {

extern std::recursive_mutex g_csScan;

}  // namespace kelmora::devlink
