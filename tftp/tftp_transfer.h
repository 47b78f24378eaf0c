// Serving one request from its first datagram to the end of the transfer:
// the client check, the worker's own transfer socket, the path inside a home,
// option negotiation and the RRQ or WRQ loop.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <memory>
#include <string>

#include "tftp/firmware_directory.h"
#include "tftp/tftp_config.h"
#include "tftp/tftp_log.h"
#include "tftp/unique_fd.h"

namespace kelmora::tftp {

struct TransferEnv {
    const TftpConfig* config = nullptr;
    TftpLogger* log = nullptr;
    const FirmwareDirectory* firmwareDirectory = nullptr;  // may be null
    const std::atomic<bool>* stop = nullptr;               // ends waits early; may be null
};

// The request as the listener received it.
struct RequestIntake {
    std::string datagram;
    sockaddr_in client{};
    std::shared_ptr<UniqueFd> listenSocket;  // for the replies sent before the transfer socket
    uint32_t serverAddress = 0;              // network order; 0 = all addresses
};

void ServeRequest(const TransferEnv& env, const RequestIntake& intake);

}  // namespace kelmora::tftp
