// Gets a privileged socket from the helper veyra-sockets, sends one request
// and receives the opened socket (SCM_RIGHTS). The helper is reached in one
// of two ways, tried in this order: the socket of the system unit
// veyra-sockets.socket (SocketsServicePath(); works for a caller under
// no_new_privs, such as a sandboxed unit), else it is started as a child with
// an empty environment and a Unix socket as its standard input, and reaped.
// The discovery link stays with the helper instead (capture_relay.h).
#pragma once

#include "platform/unique_fd.h"

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace kelmora::platform {

struct PrivilegedSocket {
    UniqueFd fd;           // the opened socket; invalid on failure
    std::string problem;   // one sentence for the user when fd is invalid
    bool refused = false;  // the helper refused or failed to open (not a rights problem)
};

// The TFTP listening socket on `address` (network order, 0 for all) and port 69.
PrivilegedSocket RequestTftpSocket(uint32_t address);

// The UDP listening socket on `address` and `port`: opened here when this
// process may bind the port, by the helper for port 69, and refused with a
// sentence in `problem` for any other port below 1024.
UniqueFd OpenUdpListener(uint32_t address, uint16_t port, std::string* problem);

// A sentence for a port below 1024 other than 69 that this process may not
// bind; empty when the port is allowed.
std::string PrivilegedPortProblem(uint16_t port);

// Sends `request` (one line) to the helper at `helperPath` and waits for it
// to end.
PrivilegedSocket RequestFromHelper(const std::string& helperPath, const std::string& request);

// A helper reached for one request that may stay running (the capture
// relay): its reply, the socket it reads requests from, its pid (-1 when it
// is not this process's child: reached through the socket unit, or none runs).
struct HelperSession {
    PrivilegedSocket reply;
    UniqueFd control;
    pid_t pid = -1;
};
HelperSession AskHelper(const std::string& helperPath, const std::string& request);
// Closes the session's socket, waits for the helper to end and turns what
// went wrong into the sentence for the user.
PrivilegedSocket FinishHelper(const std::string& helperPath, HelperSession session);

}  // namespace kelmora::platform
