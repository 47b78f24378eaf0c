// One request from its first datagram to the end of the transfer, as a state
// machine that a transfer engine drives: the client check, the transfer's own
// socket, the path inside a home, option negotiation and the RRQ or WRQ
// exchange with its deadlines and retransmissions. Nothing here blocks but a
// receive the engine asks to wait.
#pragma once

#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tftp/block_file.h"
#include "tftp/firmware_directory.h"
#include "tftp/memory_budget.h"
#include "tftp/retransmit_timer.h"
#include "tftp/served_folder.h"
#include "tftp/tftp_config.h"
#include "tftp/tftp_log.h"
#include "tftp/tftp_packet.h"
#include "tftp/transfer_journal.h"
#include "tftp/unique_fd.h"

namespace kelmora::tftp {

struct TransferEnv {
    const TftpConfig* config = nullptr;
    TftpLogger* log = nullptr;
    const FirmwareDirectory* firmwareDirectory = nullptr;  // may be null
    // Folders no request may be served from (settings, log); may be null.
    const GuardedFolders* guarded = nullptr;
    int sendBuffer = 0;                  // bytes; 0: sized to the window
    TransferJournal* journal = nullptr;  // may be null
    // What all reads' block buffers may hold together; null: no bound.
    MemoryBudget* budget = nullptr;
};

// The request as the listener received it.
struct RequestIntake {
    std::string datagram;
    sockaddr_in client{};
    std::shared_ptr<UniqueFd> listenSocket;  // for the replies sent before the transfer socket
    uint32_t serverAddress = 0;              // network order; 0 = all addresses
    // The opcode and file name as asked: a request resent from the same
    // address and port is told apart from a new one by it.
    std::string asked;
    // Bytes of the memory budget set aside for this request's blocks.
    size_t reserved = 0;
};

class Transfer {
  public:
    using Clock = std::chrono::steady_clock;
    // The longest a waiting receive blocks.
    static constexpr std::chrono::milliseconds kReceiveWait{10};

    Transfer(const TransferEnv& env, RequestIntake intake);
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    // Journals the end of a read or write request, however it ended.
    ~Transfer();

    // Checks the request, opens the transfer socket and the file, sends the
    // first packet. False when the request ended here.
    bool Start();
    enum class Receipt { Datagram, Nothing, Ended };
    // Takes one datagram waiting on the transfer socket; scratch must hold
    // 65536 bytes. With wait, blocks for one up to kReceiveWait.
    Receipt OnReadable(uint8_t* scratch, size_t scratchSize, bool wait = false);
    // The deadline passed; false when the transfer ended.
    bool OnDeadline();
    // The socket can take datagrams again; false when the transfer ended.
    bool OnWritable();
    // A window waits for room in the socket's send buffer: the engine
    // watches for it to be writable.
    bool WantsWritable() const { return waitWritable_; }

    int fd() const { return sock_.get(); }
    // The next retransmission (early for a window that is all out and has no
    // ACK), the next try of a window that met a full transmit queue, or the
    // end of a transfer that stalled, whichever comes first.
    Clock::time_point deadline() const {
        return std::min({deadline_, stallEnd_, resumeAt_, probeAt_});
    }
    // The client's address, network order.
    uint32_t clientAddress() const { return ClientAddress(); }
    const RequestIntake& intake() const { return in_; }
    // When a block last went through (the reply to the request at first).
    Clock::time_point LastProgress() const {
        return Clock::time_point(Clock::duration(progressAt_.load(std::memory_order_relaxed)));
    }
    // Ends a transfer that made no progress, to make room for a new request:
    // the client gets the time-out it would have had.
    void GiveWay();
    // Its share of the memory budget, for a request it gives way to.
    size_t StealShare() { return share_.Steal(); }
    // Why the journal says it ended, when nothing said so before (a stop).
    void SetEndReason(const std::string& reason) { EndReason(reason); }

  private:
    // One DATA packet; seq counts blocks from 1 and does not wrap.
    struct DataBuffer {
        std::vector<uint8_t> bytes;
        size_t length = 0;
        uint32_t seq = 0;
    };
    enum class Step { Continue, Done };
    // What became of a DATA datagram or a run of them: sent, held back by a
    // full send buffer (wait until writable), by a full transmit queue (try
    // again shortly), refused as one segmented send (send it a block at a
    // time), or a failure that ends the transfer.
    enum class Out { Sent, BufferFull, QueueFull, Unsegmented, Failed };

    const TftpConfig& cfg() const { return *env_.config; }
    uint32_t ClientAddress() const { return in_.client.sin_addr.s_addr; }
    uint16_t ClientPort() const { return ntohs(in_.client.sin_port); }
    void Log(const std::string& text, int level);
    Step FailFromListen(uint16_t code, const std::string& text, int level = 1);
    Step Fail(uint16_t code, const std::string& text);
    bool Send(const void* data, size_t n);
    Out SendDatagram(const void* data, size_t n);
    // Blocks first .. first+count-1 in one send, cut into datagrams by the
    // kernel; all of them go or none.
    Out SendBlocks(uint32_t first, size_t count);
    // The next retransmission after a send. A read whose client named no
    // timeout resends on its measured round trip instead.
    void SetDeadline();
    // A new block went through at now: the stall limit starts again. An
    // adaptive read gives up sooner, kPatience configured timeouts later.
    void Progressed(Clock::time_point now) {
        stallEnd_ = now + std::chrono::seconds(cfg().stallTimeout);
        if (adaptive_)
            stallEnd_ = std::min(stallEnd_, now + kPatience * std::chrono::seconds(timeout_));
        progressAt_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    }
    bool DeadlinePassed() const { return Clock::now() >= deadline_; }
    Step TimeoutError();
    // The journal: the first reason an unfinished request ends for wins.
    void EndReason(const std::string& reason) {
        if (reason_.empty())
            reason_ = reason;
    }
    TransferRecord JournalRecord(bool ended) const;
    // Blocks the whole file takes; 0 while its size is not known.
    uint32_t FileBlocks() const;
    void JournalNow(bool ended);
    // A progress record once kJournalBytes more went through and
    // kJournalInterval passed since the last record; called at every block
    // while journaling, so the common case is one comparison.
    void JournalProgress() {
        if (bytesDone_ - journaledBytes_ >= kJournalBytes)
            JournalProgressDue();
    }
    void JournalProgressDue();
    // A read's blocks and data bytes acknowledged, after an ACK.
    void CountReadBlocks();

    Step Intake();
    bool OpenTransferSocket();
    Step PrepareRead();
    bool FillNext();
    DataBuffer& Slot(uint32_t seq) { return bufs_[seq % bufs_.size()]; }
    Step ReadDatagram(const uint8_t* pkt, long got);
    Step ReadRetry();
    Step ReadSend();
    Step SendWindow();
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
    // Read without a negotiated timeout: the adaptive timer, whether the
    // block or window waiting for its ACK went again when the timer ran
    // out (then its ACK gives no round trip), and how long the transfer
    // waits for progress: kPatience configured timeouts, as long as the
    // fixed timer's three tries of one block take.
    static constexpr int kPatience = 3;
    bool adaptive_ = false;
    RetransmitTimer timer_{std::chrono::seconds(3)};
    bool resent_ = false;
    // The end of a transfer without progress: the stall limit, or an
    // adaptive read's patience when that comes first.
    Clock::time_point stallEnd_ = Clock::time_point::max();
    // Read by the listener's thread, which picks the transfer to give way.
    std::atomic<Clock::rep> progressAt_{0};
    // This read's block buffers, counted against the budget.
    BudgetShare share_;
    std::string reply_;  // OACK, ACK 0 or the last ACK, kept for retransmission
    // Blocks sent per acknowledgement; 1 is lock-step.
    uint16_t window_ = 1;
    // Read: a window's blocks and the next one read ahead, by seq.
    std::vector<DataBuffer> bufs_;
    uint32_t nextFill_ = 1;  // seq of the next block to read from the file
    uint32_t endSeq_ = 0;    // seq after the last block, once the file is read
    // The window's next block still to go out; 0 once all of it is out.
    // A block is counted as sent only when the kernel took it.
    uint32_t sendNext_ = 0;
    bool waitWritable_ = false;
    // The most blocks sent in one segmented send; 1 sends each on its own.
    size_t segmentMax_ = 1;
    // Times the current window went again for an ACK of the block before it,
    // and when it last did: at most once per round trip (the shortest seen).
    int windowRepeats_ = 0;
    Clock::time_point repeatedAt_;
    Clock::time_point resumeAt_ = Clock::time_point::max();
    // Read: when the block or window was all out (an adaptive read's round
    // trips start there too); windowed: the smoothed time from there to the
    // ACK that moved it on, and when it goes again early.
    Clock::time_point windowOutAt_;
    Clock::duration roundTrip_{};
    // The shortest of them: no answer to a window comes sooner.
    Clock::duration leastRoundTrip_ = Clock::duration::max();
    Clock::duration probeWait_{};
    Clock::time_point probeAt_ = Clock::time_point::max();
    bool probed_ = false;         // the current window went again early
    Clock::duration queuePause_;  // the next pause after a full transmit queue
    // Write: blockCount_ at the last ACK sent, and whether a gap in the
    // current window has been answered already.
    uint32_t ackedCount_ = 0;
    bool gapAnswered_ = false;
    // Read: the block the client must acknowledge next (the first of the
    // window); write: the last block received in order.
    uint16_t expected_ = 0;
    uint32_t blockCount_ = 0;
    int attempts_ = 0;

    // What the journal is told.
    static constexpr uint64_t kJournalBytes = 64 * 1024;
    static constexpr std::chrono::milliseconds kJournalInterval{250};
    bool journaling_ = false;  // a read or write request, and a journal to tell
    std::string requested_;    // the name as asked
    std::optional<uint64_t> size_;
    bool complete_ = false;
    std::string reason_;
    uint64_t bytesDone_ = 0;
    uint32_t blocksDone_ = 0;
    uint64_t journaledBytes_ = 0;
    Clock::time_point journaledAt_;
};

}  // namespace kelmora::tftp
