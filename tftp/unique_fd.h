// The TFTP server's sockets and eventfds use the platform's descriptor owner.
#pragma once

#include "platform/unique_fd.h"

namespace kelmora::tftp {

using platform::UniqueFd;

}  // namespace kelmora::tftp
