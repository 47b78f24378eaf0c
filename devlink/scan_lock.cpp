/*
 * Defines the single mutex object behind the header's extern declaration.
 */
#include "devlink/scan_lock.h"

namespace kelmora::devlink {

std::recursive_mutex g_csScan;

}  // namespace kelmora::devlink
