// One request from its first datagram to the end of the transfer, as a state
// machine that a transfer engine drives: the client check, the transfer's own
// socket, the path inside a home, option negotiation and the RRQ or WRQ
// exchange with its deadlines and retransmissions. Nothing here blocks.
#pragma once

#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tftp/block_file.h"
#include "tftp/firmware_directory.h"
#include "tftp/served_folder.h"
#include "tftp/tftp_config.h"
#include "tftp/tftp_log.h"
#include "tftp/tftp_packet.h"
#include "tftp/unique_fd.h"

namespace kelmora::tftp {

struct TransferEnv {
    const TftpConfig* config = nullptr;
    TftpLogger* log = nullptr;
    const FirmwareDirectory* firmwareDirectory = nullptr;  // may be null
    // Folders no request may be served from (settings, log); may be null.
    const GuardedFolders* guarded = nullptr;
};

// The request as the listener received it.
struct RequestIntake {
    std::string datagram;
    sockaddr_in client{};
    std::shared_ptr<UniqueFd> listenSocket;  // for the replies sent before the transfer socket
    uint32_t serverAddress = 0;              // network order; 0 = all addresses
};

class Transfer {
  public:
    using Clock = std::chrono::steady_clock;

    Transfer(const TransferEnv& env, RequestIntake intake);
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Checks the request, opens the transfer socket and the file, sends the
    // first packet. False when the request ended here.
    bool Start();
    // Takes one datagram waiting on the transfer socket; scratch must hold
    // 65536 bytes. False when the transfer ended.
    bool OnReadable(uint8_t* scratch, size_t scratchSize);
    // The deadline passed; false when the transfer ended.
    bool OnDeadline();

    int fd() const { return sock_.get(); }
    // The next retransmission, or the end of a transfer that stalled, whichever comes first.
    Clock::time_point deadline() const { return std::min(deadline_, stallEnd_); }
    // The client's address, network order.
    uint32_t clientAddress() const { return ClientAddress(); }

  private:
    struct DataBuffer {
        std::vector<uint8_t> bytes;
        size_t length = 0;
        bool loaded = false;
        uint16_t block = 0;
    };
    enum class Step { Continue, Done };

    const TftpConfig& cfg() const { return *env_.config; }
    uint32_t ClientAddress() const { return in_.client.sin_addr.s_addr; }
    uint16_t ClientPort() const { return ntohs(in_.client.sin_port); }
    void Log(const std::string& text, int level);
    Step FailFromListen(uint16_t code, const std::string& text, int level = 1);
    Step Fail(uint16_t code, const std::string& text);
    bool Send(const void* data, size_t n);
    void SetDeadline() { deadline_ = Clock::now() + std::chrono::seconds(timeout_); }
    // A new block went through: the stall limit starts again.
    void Progressed() { stallEnd_ = Clock::now() + std::chrono::seconds(cfg().stallTimeout); }
    bool DeadlinePassed() const { return Clock::now() >= deadline_; }
    Step TimeoutError();

    Step Intake();
    bool OpenTransferSocket();
    Step PrepareRead();
    bool Fill(DataBuffer& b, uint16_t block);
    Step ReadDatagram(const uint8_t* pkt, long got);
    Step ReadRetry();
    Step ReadSend();
    Step WriteDatagram(const uint8_t* pkt, long got);
    Step WriteRetry();

    const TransferEnv& env_;
    RequestIntake in_;
    bool isRead_ = true;
    UniqueFd sock_;
    std::string path_;
    BlockReader reader_;
    BlockWriter writer_;
    uint16_t blockSize_ = 512;
    uint16_t timeout_ = 3;
    Clock::time_point deadline_;
    Clock::time_point stallEnd_ = Clock::time_point::max();
    std::string reply_;  // OACK, ACK 0 or the last ACK, kept for retransmission
    DataBuffer bufs_[2];
    uint16_t expected_ = 0;
    uint32_t blockCount_ = 0;
    int attempts_ = 0;
};

}  // namespace kelmora::tftp
