#include "tftp_transfer.h"

#include <arpa/inet.h>
#include <netinet/udp.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>

#include "tftp/ini_section.h"
#include "tftp/request_path.h"
#include "tftp/served_file.h"

namespace kelmora::tftp {
namespace {

constexpr int kMaxAttempts = 3;
// Times one window may go again for ACKs of the block before it, before only
// the deadline resends it. A link that reorders (several CPUs feeding one
// queue) needs a few: with 3, 64 devices at 1 Gbit/s met a 3 s stall now and
// then, with 8 none. Bounded, and at most one per round trip, so that
// repeated or duplicated ACKs cannot keep doubling the windows.
constexpr int kMaxWindowRepeats = 8;
// A window that met a full transmit queue (the interface's queue, not this
// socket's buffer) tries again after a pause: the kernel gives no signal
// when such a queue drains. The pause doubles while the queue stays full,
// so that many transfers waiting on one queue do not spin on it.
constexpr auto kQueueFullPause = std::chrono::milliseconds(1);
constexpr auto kQueueFullPauseMax = std::chrono::milliseconds(16);
// Room a datagram takes in a send buffer beyond its payload (headers and the
// kernel's own bookkeeping), to size the buffer to a window.
constexpr int kDatagramOverhead = 768;
// A window that is all out and gets no ACK within four of its usual round
// trips (at least this) goes again, sooner each time than the deadline: a
// queue that cuts segmented sends into datagrams drops a window's tail in
// silence when it is full, as a switch on the way may, and a client that
// waits for a window's last block would otherwise wait for the deadline.
// The wait doubles at every try, so a slow client is asked at most a few
// times before the deadline takes over. At least 200 ms, as TCP's least
// retransmission time-out: a window can wait that long in a full queue, and
// going again sooner only fills the queue further (64 devices with windows
// of 4 on a 1 Gbit/s link took four times as long with 5 ms).
constexpr auto kMinProbeWait = std::chrono::milliseconds(200);
// A run of blocks goes to the kernel in one send that it cuts into one
// datagram per block (UDP segmentation offload): the way through the stack
// and the interface's queue is then paid once per run, not once per block.
// The datagrams on the wire are the same. At most 64 per send (the kernel's
// limit), within one UDP datagram's 65507 bytes.
constexpr size_t kMaxSegments = 64;
constexpr size_t kMaxSegmentedBytes = 65507;
constexpr const char* kRolloverText = "Large File, Block# Rollover not supported by Client";
constexpr const char* kCommunicationError = "Communication Error";

}  // namespace

Transfer::Transfer(const TransferEnv& env, RequestIntake intake)
    : env_(env), in_(std::move(intake)), queuePause_(kQueueFullPause) {
    share_.Adopt(env_.budget, in_.reserved);
}

Transfer::~Transfer() {
    if (journaling_)
        JournalNow(true);
}

TransferRecord Transfer::JournalRecord(bool ended) const {
    TransferRecord r;
    r.client = ClientAddress();
    r.file = requested_;
    r.write = !isRead_;
    r.ended = ended;
    r.complete = ended && complete_;
    r.bytes = bytesDone_;
    r.blocks = blocksDone_;
    if (size_) {
        r.total = *size_;
        r.blockCount = FileBlocks();
    }
    if (ended && !complete_)
        r.reason = reason_.empty() ? "ended without a reason" : reason_;
    return r;
}

uint32_t Transfer::FileBlocks() const {
    return size_ ? static_cast<uint32_t>(std::min<uint64_t>(*size_ / blockSize_ + 1, UINT32_MAX))
                 : 0;
}

void Transfer::JournalNow(bool ended) {
    journaledBytes_ = bytesDone_;
    journaledAt_ = Clock::now();
    try {
        env_.journal->Publish(JournalRecord(ended));
    } catch (const std::exception&) {
        // Out of memory: the record is lost, the transfer goes on.
    }
}

void Transfer::CountReadBlocks() {
    blocksDone_ = blockCount_ > 0 ? blockCount_ - 1 : 0;
    bytesDone_ = uint64_t{blocksDone_} * blockSize_;
    // Every block but the last is full; the last is acknowledged only at the end.
    if (endSeq_ != 0 && blockCount_ >= endSeq_ && blocksDone_ > 0)
        bytesDone_ -= blockSize_ - (Slot(endSeq_ - 1).length - 4);
}

void Transfer::JournalProgressDue() {
    if (Clock::now() - journaledAt_ >= kJournalInterval)
        JournalNow(false);
}

void Transfer::Log(const std::string& text, int level) {
    env_.log->LogRequest(ClientAddress(), ClientPort(), path_, text, level);
}

// ERROR reply from the listening socket (before the transfer socket is connected).
Transfer::Step Transfer::FailFromListen(uint16_t code, const std::string& text, int level) {
    EndReason(text);
    std::string p = ErrorPacket(code, text);
    ::sendto(in_.listenSocket->get(), p.data(), p.size(), MSG_DONTWAIT,
             reinterpret_cast<const sockaddr*>(&in_.client), sizeof in_.client);
    Log(text, level);
    return Step::Done;
}

// ERROR reply over the connected transfer socket.
Transfer::Step Transfer::Fail(uint16_t code, const std::string& text) {
    EndReason(text);
    std::string p = ErrorPacket(code, text);
    ::send(sock_.get(), p.data(), p.size(), MSG_DONTWAIT);
    Log(text, 1);
    return Step::Done;
}

bool Transfer::Send(const void* data, size_t n) {
    // A full queue drops this reply (an OACK, ACK or ERROR) as a busy
    // network would; the deadline, or the client's own, resends it.
    return SendDatagram(data, n) != Out::Failed;
}

Transfer::Out Transfer::SendDatagram(const void* data, size_t n) {
    for (;;) {
        ssize_t sent = ::send(sock_.get(), data, n, MSG_DONTWAIT);
        if (sent == static_cast<ssize_t>(n))
            return Out::Sent;
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Out::BufferFull;
        // Reported because of IP_RECVERR: the interface's queue refused it.
        if (sent < 0 && errno == ENOBUFS)
            return Out::QueueFull;
        EndReason(kCommunicationError);
        Log(kCommunicationError, 1);
        return Out::Failed;
    }
}

Transfer::Out Transfer::SendBlocks(uint32_t first, size_t count) {
    if (count == 1) {
        const DataBuffer& b = Slot(first);
        return SendDatagram(b.bytes.data(), b.length);
    }
    iovec iov[kMaxSegments];
    for (size_t i = 0; i < count; ++i) {
        DataBuffer& b = Slot(first + static_cast<uint32_t>(i));
        iov[i] = {b.bytes.data(), b.length};
    }
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = count;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_UDP;
    c->cmsg_type = UDP_SEGMENT;
    c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    const auto segment = static_cast<uint16_t>(size_t{blockSize_} + 4);
    std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
    for (;;) {
        if (::sendmsg(sock_.get(), &msg, 0) >= 0)
            return Out::Sent;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return Out::BufferFull;
        if (errno == ENOBUFS)
            return Out::QueueFull;
        // No segmentation on this route (no checksum offload, a block
        // larger than the path's MTU, an old kernel): a block at a time.
        if (errno == EINVAL || errno == EIO || errno == EMSGSIZE || errno == ENOPROTOOPT ||
            errno == EOPNOTSUPP) {
            segmentMax_ = 1;
            return Out::Unsegmented;
        }
        EndReason(kCommunicationError);
        Log(kCommunicationError, 1);
        return Out::Failed;
    }
}

void Transfer::SetDeadline() {
    deadline_ = Clock::now() + (adaptive_ ? timer_.Timeout() : std::chrono::seconds(timeout_));
}

Transfer::Step Transfer::TimeoutError() {
    const bool rollover = blockCount_ > 0 && expected_ == 0;
    if (!rollover) {
        // The block the server waited for: a read's first unacknowledged
        // one, a write's next one.
        const uint32_t at = isRead_ ? std::max<uint32_t>(blockCount_, 1) : blockCount_ + 1;
        std::string words = "timed out at block " + std::to_string(at);
        if (const uint32_t of = FileBlocks(); of != 0)
            words += " of " + std::to_string(of);
        EndReason(words);
    }
    return Fail(0, rollover ? kRolloverText : "Timeout");
}

bool Transfer::Start() {
    return Intake() == Step::Continue;
}

bool Transfer::OpenTransferSocket() {
    // A blocking socket: every call says MSG_DONTWAIT but the receive the
    // engine lets wait, which the receive time-out bounds.
    sock_ = UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const timeval wait{0,
                       static_cast<suseconds_t>(std::chrono::microseconds(kReceiveWait).count())};
    if (!sock_.valid() ||
        ::setsockopt(sock_.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
        FailFromListen(0, "Thread Socket Creation Error");
        return false;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = in_.serverAddress;
    if (cfg().minPort != 0) {
        bool bound = false;
        for (int32_t port = cfg().minPort; port <= cfg().maxPort && !bound; ++port) {
            local.sin_port = htons(static_cast<uint16_t>(port));
            bound = ::bind(sock_.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        }
        if (!bound) {
            FailFromListen(0, "No port is free");
            return false;
        }
    } else if (::bind(sock_.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        FailFromListen(0, "Thread failed to bind");
        return false;
    }
    if (::connect(sock_.get(), reinterpret_cast<const sockaddr*>(&in_.client), sizeof in_.client) !=
        0) {
        FailFromListen(0, "Connect Failed");
        return false;
    }
    // Without it a datagram the interface's queue refuses is dropped in
    // silence and looks sent; with it the send says ENOBUFS and the block
    // goes out again shortly.
    int on = 1;
    ::setsockopt(sock_.get(), IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    return true;
}

Transfer::Step Transfer::Intake() {
    const std::string& d = in_.datagram;
    if (d.empty()) {
        Log("Communication Error", 1);
        return Step::Done;
    }
    uint16_t opcode = ReadU16(d, 0);
    if (env_.journal && (opcode == kRrq || opcode == kWrq)) {
        journaling_ = true;
        isRead_ = opcode == kRrq;
        requested_ = RequestedName(d);
    }
    if (!ClientAllowed(cfg(), ntohl(ClientAddress())))
        return FailFromListen(2, "Access Denied");
    if (opcode == kError) {
        std::string text(d.size() > 4 ? d.c_str() + 4 : "");
        Log("Error Code " + std::to_string(ReadU16(d, 2)) + " at Client, " + text, 2);
        return Step::Done;
    }
    if (opcode != kRrq && opcode != kWrq)
        return FailFromListen(5, "Unknown Transfer Id", 2);
    isRead_ = opcode == kRrq;
    timeout_ = cfg().defaultTimeout;
    if (!OpenTransferSocket())
        return Step::Done;
    // From here every reply goes over the transfer socket: a listening socket
    // that a rebuild closes is not kept open by the transfers it started.
    in_.listenSocket.reset();

    ParseResult parsed = ParseRequest(d);
    if (parsed.error)
        return Fail(parsed.error->code, parsed.error->text);
    const ParsedRequest& req = parsed.request;

    PathResult where = ResolveRequestPath(
        cfg(), req.name, env_.firmwareDirectory ? env_.firmwareDirectory->Get() : std::string());
    if (where.error)
        return Fail(where.error->code, where.error->text);
    // Looked at for every request: the folder may have been renamed or
    // replaced by a link since it was chosen.
    if (std::string problem =
            ServedFolderProblem(where.home, env_.guarded ? *env_.guarded : GuardedFolders{});
        !problem.empty()) {
        Log(problem, 1);
        return Fail(2, "Access violation");
    }
    path_ = where.path;
    bool text = IsTextMode(req.mode);

    std::optional<uint64_t> size;
    if (isRead_) {
        if (!cfg().readAllowed)
            return Fail(2, "GET Access Denied");
        ServedFile f = OpenServedForRead(where.home, where.relative);
        if (f.result != ServedOpen::Opened)
            return Fail(1, "File not found or No Access");
        reader_.Adopt(f.fd.Release(), text);
        for (const auto& option : req.options) {
            if (::strcasecmp(option.c_str(), "tsize") == 0) {
                size = reader_.Size();
                break;
            }
        }
        // The size in blocks is known only for bytes sent as they are. The
        // read starts with a rewind, so finding the size here moves nothing.
        if (journaling_ && !text)
            size_ = size ? size : reader_.Size();
    } else {
        if (!cfg().writeAllowed && !cfg().overwriteAllowed)
            return Fail(2, "PUT Access Denied");
        ServedFile f = OpenServedForWrite(where.home, where.relative, cfg().writeAllowed,
                                          cfg().overwriteAllowed);
        switch (f.result) {
            case ServedOpen::Opened:
                break;
            case ServedOpen::Exists:
                return Fail(6, "File already exists");
            case ServedOpen::CreateRefused:
                return Fail(2, "Create File Access Denied");
            default:
                return Fail(2, "Invalid Path or No Access");
        }
        writer_.Adopt(std::move(f.staged), text);
    }

    // Near the memory budget a read is granted what still fits: fewer
    // blocks per window and, when even two large blocks do not, smaller ones.
    const uint16_t maxBlock = env_.budget && isRead_
                                  ? BlockSizeWithin(share_.bytes(), cfg().maxBlockSize)
                                  : cfg().maxBlockSize;
    Negotiation n =
        NegotiateOptions(req, maxBlock, timeout_, size, cfg().maxTimeout, cfg().maxWindowSize);
    if (env_.budget && isRead_ && ReadBufferBytes(n.blockSize, n.windowSize) > share_.bytes()) {
        // The window the share holds, with the block read ahead after it.
        const size_t fits = std::max<size_t>(share_.bytes() / (size_t{n.blockSize} + 4), 2) - 1;
        n = NegotiateOptions(req, maxBlock, timeout_, size, cfg().maxTimeout, cfg().maxWindowSize,
                             static_cast<uint32_t>(fits * n.blockSize));
    }
    // What the window and the block after it take; the rest goes back.
    share_.Shrink(isRead_ ? ReadBufferBytes(n.blockSize, n.windowSize) : 0);
    if (n.error)
        return Fail(n.error->code, n.error->text);
    blockSize_ = n.blockSize;
    timeout_ = n.timeout;
    window_ = n.windowSize;
    // A read waits a round trip per block or window, and a lost one would
    // cost the whole timeout: without a timeout the client chose, resend on
    // the measured round trip. A negotiated timeout is kept exactly.
    adaptive_ = isRead_ && !n.timeoutGranted;
    timer_ = RetransmitTimer(std::chrono::seconds(timeout_));
    if (window_ > 1)
        Log("windowsize " + std::to_string(window_) + ", blksize " + std::to_string(blockSize_), 2);
    if (!n.oack.empty())
        reply_ = n.oack;
    else if (!isRead_)
        reply_ = AckPacket(0);
    if (!reply_.empty() && !Send(reply_.data(), reply_.size()))
        return Step::Done;
    windowOutAt_ = Clock::now();  // the OACK's round trip is the first sample
    SetDeadline();
    Progressed(windowOutAt_);
    in_.datagram = std::string();  // the request is no longer needed
    if (journaling_)
        JournalNow(false);

    if (!isRead_)
        return Step::Continue;
    // An OACK is out: DATA 1 waits for ACK 0, and the block buffers (up to
    // twice 64 KiB) wait with it, so requests that are never acknowledged
    // cost next to no memory.
    if (!reply_.empty())
        return Step::Continue;
    if (PrepareRead() == Step::Done)
        return Step::Done;
    expected_ = 1;
    blockCount_ = 1;
    return ReadSend();
}

// Reads block nextFill_ into its slot; closes the file at a short read.
bool Transfer::FillNext() {
    DataBuffer& b = Slot(nextFill_);
    long got = reader_.Read(b.bytes.data() + 4, blockSize_);
    if (got < 0)
        return false;
    const auto block = static_cast<uint16_t>(nextFill_);
    b.bytes[0] = 0;
    b.bytes[1] = kData;
    b.bytes[2] = static_cast<uint8_t>(block >> 8);
    b.bytes[3] = static_cast<uint8_t>(block);
    b.length = 4 + static_cast<size_t>(got);
    b.seq = nextFill_++;
    if (static_cast<size_t>(got) < blockSize_) {
        reader_.Close();
        endSeq_ = nextFill_;
    }
    return true;
}

Transfer::Step Transfer::PrepareRead() {
    const size_t wanted = size_t{window_} + 1;
    const size_t got =
        env_.budget ? std::min(wanted, share_.bytes() / (size_t{blockSize_} + 4)) : wanted;
    if (got < 2) {
        Log("Memory Error", 1);
        return Fail(3, "Disk full or allocation exceeded");
    }
    if (got < wanted) {
        // Less than the OACK granted (its share went to a request it gave
        // way to): the client waits out its own timer for the blocks it
        // misses, and goes on.
        window_ = static_cast<uint16_t>(got - 1);
        Log("windowsize " + std::to_string(window_) + " within the memory budget", 2);
    }
    try {
        bufs_.resize(size_t{window_} + 1);
        for (auto& b : bufs_)
            b.bytes.resize(size_t{blockSize_} + 4);
    } catch (const std::bad_alloc&) {
        EndReason("Memory Error");
        Log("Memory Error", 1);
        return Step::Done;
    }
    reader_.SetBufferSize(size_t{blockSize_} * 5);
    if (env_.sendBuffer > 0) {
        ::setsockopt(sock_.get(), SOL_SOCKET, SO_SNDBUF, &env_.sendBuffer, sizeof env_.sendBuffer);
    } else if (window_ > 1) {
        // Room for a whole window, so that it rarely waits for the buffer;
        // the kernel caps it at net.core.wmem_max.
        int want = static_cast<int>(std::min<size_t>(
            size_t{window_} * (size_t{blockSize_} + 4 + kDatagramOverhead), INT32_MAX / 2));
        int have = 0;
        socklen_t len = sizeof have;
        if (::getsockopt(sock_.get(), SOL_SOCKET, SO_SNDBUF, &have, &len) == 0 && have < want)
            ::setsockopt(sock_.get(), SOL_SOCKET, SO_SNDBUF, &want, sizeof want);
    }
    if (window_ > 1) {
        // A run must fit in half the send buffer, or it would never find
        // room (the buffer's size as the kernel reports it counts overhead),
        // and in one UDP datagram.
        int have = 0;
        socklen_t len = sizeof have;
        const size_t room = ::getsockopt(sock_.get(), SOL_SOCKET, SO_SNDBUF, &have, &len) == 0
                                ? static_cast<size_t>(have) / 2
                                : 0;
        const size_t segment = size_t{blockSize_} + 4;
        const size_t byBytes = std::min(kMaxSegmentedBytes, room) / (segment + kDatagramOverhead);
        segmentMax_ = std::max<size_t>(1, std::min({kMaxSegments, byBytes, size_t{window_}}));
    }
    if (!reader_.Rewind())
        return Fail(2, "File Access Error");
    if (!FillNext())
        return Fail(2, "Invalid Path or No Access");
    if (reader_.IsOpen() && !FillNext())
        return Fail(2, "Invalid Path or No Access");
    return Step::Continue;
}

// Sends the window that starts at the block the client waits for (the OACK
// while none was acknowledged) and reads the block after it ahead, so an ACK
// is answered without waiting for the disk.
Transfer::Step Transfer::ReadSend() {
    if (attempts_ >= kMaxAttempts)
        return TimeoutError();
    if (blockCount_ == 0) {
        if (!Send(reply_.data(), reply_.size()))
            return Step::Done;
        SetDeadline();
        return Step::Continue;
    }
    if (endSeq_ != 0 && blockCount_ >= endSeq_) {
        complete_ = true;
        Log(std::to_string(blockCount_ - 1) + " Blocks Served", 2);
        return Step::Done;
    }
    sendNext_ = blockCount_;
    return SendWindow();
}

// Sends the window from sendNext_ on. A block the kernel does not take stops
// it there: it goes on from that block once the socket is writable again, or
// after a short pause when the interface's queue was full. The deadline runs
// from the last block sent, so a window that never gets out is retried.
Transfer::Step Transfer::SendWindow() {
    waitWritable_ = false;
    resumeAt_ = Clock::time_point::max();
    probeAt_ = Clock::time_point::max();
    const uint32_t windowEnd = blockCount_ + window_;
    for (uint32_t seq = sendNext_; seq < windowEnd;) {
        // The run: blocks from seq on, read as far as needed; only the
        // file's last block can be short, and it ends the run.
        size_t count = 0;
        while (count < segmentMax_ && seq + count < windowEnd) {
            while (nextFill_ <= seq + count && reader_.IsOpen()) {
                if (!FillNext())
                    return Fail(4, std::strerror(errno));
            }
            if (endSeq_ != 0 && seq + count >= endSeq_)
                break;
            ++count;
        }
        if (count == 0)
            break;
        switch (SendBlocks(seq, count)) {
            case Out::Sent:
                queuePause_ = kQueueFullPause;
                seq += static_cast<uint32_t>(count);
                continue;
            case Out::Unsegmented:
                continue;  // the same run again, a block at a time
            case Out::BufferFull:
                waitWritable_ = true;
                break;
            case Out::QueueFull:
                resumeAt_ = Clock::now() + queuePause_;
                queuePause_ = std::min<Clock::duration>(queuePause_ * 2, kQueueFullPauseMax);
                break;
            case Out::Failed:
                return Step::Done;
        }
        sendNext_ = seq;
        SetDeadline();
        return Step::Continue;
    }
    sendNext_ = 0;
    SetDeadline();
    windowOutAt_ = Clock::now();
    // The adaptive timer's deadline is itself the early resend.
    if (window_ > 1 && !adaptive_ && probeWait_ > Clock::duration::zero())
        probeAt_ = windowOutAt_ + probeWait_;
    if (reader_.IsOpen() && nextFill_ == windowEnd && !FillNext())
        return Fail(4, std::strerror(errno));
    return Step::Continue;
}

Transfer::Step Transfer::ReadRetry() {
    if (adaptive_) {
        // The transfer gives up after a time without progress (stallEnd_);
        // the resends within it are not counted.
        timer_.Backoff();
        resent_ = true;
        // As the early resend of a fixed timer does: a queue that cut a
        // run and dropped its tail may take runs half as long whole.
        if (window_ > 1)
            segmentMax_ = std::max<size_t>(1, segmentMax_ / 2);
        return ReadSend();
    }
    ++attempts_;
    return ReadSend();
}

Transfer::Step Transfer::ReadDatagram(const uint8_t* data, long got) {
    if (got <= 0) {
        EndReason(kCommunicationError);
        Log(kCommunicationError, 1);
        return Step::Done;
    }
    std::string_view pkt(reinterpret_cast<const char*>(data),
                         std::min<size_t>(static_cast<size_t>(got), kPacketLimit));
    uint16_t op = ReadU16(pkt, 0);
    if (op == kAck && got >= 4) {
        // An ACK of any block of the window acknowledges it and all before
        // it; the next window starts after it. Block numbers wrap, so the
        // distance is taken modulo 65536.
        const auto acked = static_cast<uint16_t>(ReadU16(pkt, 2) - expected_ + 1);
        const uint32_t inWindow =
            blockCount_ == 0
                ? 1
                : std::min<uint32_t>(window_, (endSeq_ ? endSeq_ : UINT32_MAX) - blockCount_);
        if (acked >= 1 && acked <= inWindow) {
            if (blockCount_ == 0 && PrepareRead() == Step::Done)
                return Step::Done;
            const auto now = Clock::now();
            Progressed(now);
            expected_ = static_cast<uint16_t>(expected_ + acked);
            blockCount_ += acked;
            if (journaling_) {
                CountReadBlocks();
                JournalProgress();
            }
            attempts_ = 0;
            windowRepeats_ = 0;
            repeatedAt_ = Clock::time_point();
            // Karn's rule: the ACK of a block or window sent more than once
            // (early, or again for an ACK of the block before it; for the
            // adaptive timer also on the timer) may answer either sending
            // and gives no round trip; nor does one that came before the
            // window was all out.
            if (sendNext_ == 0 && !probed_) {
                const auto sample = now - windowOutAt_;
                if (adaptive_ && !resent_)
                    timer_.Sample(sample);
                if (window_ > 1) {
                    roundTrip_ = roundTrip_ == Clock::duration::zero()
                                     ? sample
                                     : (roundTrip_ * 7 + sample) / 8;
                    leastRoundTrip_ = std::min(leastRoundTrip_, sample);
                    probeWait_ = std::max<Clock::duration>(roundTrip_ * 4, kMinProbeWait);
                }
            }
            resent_ = false;
            probed_ = false;
            return ReadSend();
        }
        // An ACK of the block before a window that is all out: the client
        // missed the window's first block (lost, or overtaken by a later
        // one) and waits for it. The window goes again at once instead of
        // at the deadline, up to kMaxWindowRepeats times and, after the
        // first, at most once per round trip: an ACK that comes sooner than
        // any answer to the last repeat can is a repeat of one already
        // answered, not news of another loss. In lock-step a
        // duplicate ACK never triggers a resend by itself (each resend
        // would be answered twice, and doubled again).
        if (acked == 0 && window_ > 1 && blockCount_ > 0 && sendNext_ == 0 &&
            windowRepeats_ < kMaxWindowRepeats) {
            const auto now = Clock::now();
            if (windowRepeats_ > 0 && now - repeatedAt_ < leastRoundTrip_)
                return Step::Continue;
            ++windowRepeats_;
            probed_ = true;  // its ACK may answer either sending
            const Step step = ReadSend();
            repeatedAt_ = Clock::now();  // once the window is out
            return step;
        }
        if (adaptive_)
            return Step::Continue;  // the timer resends, never an ACK
        return DeadlinePassed() ? ReadRetry() : Step::Continue;
    }
    if (op == kError) {
        std::string text(pkt.size() > 4 ? pkt.substr(4) : std::string_view());
        text = text.c_str();
        EndReason("the client's error: " + EscapeControlBytes(text));
        env_.log->Log("Client " + FormatIPv4(ClientAddress()) + ":" + std::to_string(ClientPort()) +
                          ", Error Code " + std::to_string(ReadU16(pkt, 2)) + " at Client, " +
                          EscapeControlBytes(text),
                      1);
        return Step::Done;
    }
    return Fail(4, "Unexpected Option Code " + std::to_string(op));
}

Transfer::Step Transfer::WriteDatagram(const uint8_t* data, long got) {
    size_t len = got > 0 ? static_cast<size_t>(got) : 0;
    size_t room = size_t{blockSize_} + 4;
    size_t held = std::min(len, room);
    std::string_view pkt(reinterpret_cast<const char*>(data), held);
    uint16_t op = ReadU16(pkt, 0);
    if (len >= 4 && op == kData) {
        uint16_t block = ReadU16(pkt, 2);
        if (block == static_cast<uint16_t>(expected_ + 1)) {
            // Stored before it is acknowledged: an acknowledged upload is on
            // disk, and a failed write reaches the client instead of an ACK.
            if (!writer_.Write(data + 4, held - 4))
                return Fail(3, "Disk full or allocation exceeded");
            bool last = len < room;
            // Only a whole upload appears under its name.
            if (last) {
                if (const int code = writer_.Commit(); code == EEXIST)
                    return Fail(6, "File already exists");
                else if (code == ENOSPC || code == EDQUOT)
                    return Fail(3, "Disk full or allocation exceeded");
                else if (code != 0)
                    return Fail(2, "Invalid Path or No Access");
            }
            Progressed(Clock::now());
            ++expected_;
            ++blockCount_;
            if (journaling_) {
                blocksDone_ = blockCount_;
                bytesDone_ += held - 4;
                JournalProgress();
            }
            SetDeadline();
            attempts_ = 0;
            gapAnswered_ = false;
            // A window is acknowledged once, at its last block or the file's.
            if (last || blockCount_ - ackedCount_ >= window_) {
                reply_ = AckPacket(block);
                ackedCount_ = blockCount_;
                if (!Send(reply_.data(), reply_.size()))
                    return Step::Done;
            }
            if (last) {
                complete_ = true;
                Log(std::to_string(blockCount_) + " Blocks Received", 2);
                return Step::Done;
            }
            return Step::Continue;
        }
        // A block lost inside a window: the client hears at once where to
        // start again, once per gap. In lock-step only the deadline resends.
        const auto ahead = static_cast<uint16_t>(block - expected_ - 1);
        if (window_ > 1 && blockCount_ > 0 && ahead < window_ && !gapAnswered_) {
            gapAnswered_ = true;
            reply_ = AckPacket(expected_);
            ackedCount_ = blockCount_;
            SetDeadline();
            if (!Send(reply_.data(), reply_.size()))
                return Step::Done;
            return Step::Continue;
        }
        // Another block: only the deadline may resend.
    } else if (len >= 4) {
        if (len > kPacketLimit)
            return Fail(4, "Error: Incoming Packet too large");
        if (op == kError) {
            std::string text(pkt.substr(4));
            EndReason("the client's error: " + EscapeControlBytes(text.c_str()));
            Log("Error Code " + std::to_string(ReadU16(pkt, 2)) + " at Client, " + text.c_str(), 1);
            return Step::Done;
        }
        return Fail(4, "Unexpected Option Code " + std::to_string(op));
    }
    return DeadlinePassed() ? WriteRetry() : Step::Continue;
}

Transfer::Step Transfer::WriteRetry() {
    if (attempts_ >= kMaxAttempts)
        return TimeoutError();
    SetDeadline();
    // Inside a window the last ACK sent may be older than the blocks
    // received since: the client restarts after the last one stored.
    if (blockCount_ > 0) {
        reply_ = AckPacket(expected_);
        ackedCount_ = blockCount_;
    }
    if (!Send(reply_.data(), reply_.size()))
        return Step::Done;
    ++attempts_;
    return Step::Continue;
}

Transfer::Receipt Transfer::OnReadable(uint8_t* scratch, size_t scratchSize, bool wait) {
    // One datagram per call: the engine calls again while more are waiting,
    // which saves a receive that would only find the queue empty.
    ssize_t got;
    do {
        // The real length (MSG_TRUNC) tells an oversized datagram apart.
        got = ::recv(sock_.get(), scratch, isRead_ ? kPacketLimit : scratchSize,
                     MSG_TRUNC | (wait ? 0 : MSG_DONTWAIT));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return Receipt::Nothing;
        EndReason(kCommunicationError);
        Log(kCommunicationError, 1);
        return Receipt::Ended;
    }
    Step s = isRead_ ? ReadDatagram(scratch, got) : WriteDatagram(scratch, got);
    return s == Step::Continue ? Receipt::Datagram : Receipt::Ended;
}

bool Transfer::OnDeadline() {
    const auto now = Clock::now();
    if (now >= stallEnd_) {
        TimeoutError();
        return false;
    }
    if (now >= resumeAt_ && sendNext_ != 0 && now < deadline_)
        return SendWindow() == Step::Continue;
    if (now >= probeAt_ && sendNext_ == 0 && now < deadline_) {
        probeWait_ *= 2;
        // Tails lost in silence are most often a queue that cut a run and
        // had no room for all of it; runs half as long may fit it whole, and
        // a run refused whole is reported and tried again.
        segmentMax_ = std::max<size_t>(1, segmentMax_ / 2);
        probed_ = true;
        return ReadSend() == Step::Continue;
    }
    return (isRead_ ? ReadRetry() : WriteRetry()) == Step::Continue;
}

void Transfer::GiveWay() {
    const auto idle =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - LastProgress());
    Log("no progress for " + std::to_string(idle.count()) + " s: gave way to a new request", 1);
    TimeoutError();
}

bool Transfer::OnWritable() {
    if (!waitWritable_ || sendNext_ == 0) {
        waitWritable_ = false;
        return true;
    }
    return SendWindow() == Step::Continue;
}

}  // namespace kelmora::tftp
