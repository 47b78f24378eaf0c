#include "tftp_transfer.h"

#include <arpa/inet.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "tftp/block_file.h"
#include "tftp/ini_section.h"
#include "tftp/request_path.h"
#include "tftp/tftp_packet.h"

namespace kelmora::tftp {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxAttempts = 3;
constexpr const char* kRolloverText = "Large File, Block# Rollover not supported by Client";

class Transfer {
  public:
    Transfer(const TransferEnv& env, const RequestIntake& in) : env_(env), in_(in) {}
    void Run();

  private:
    enum Recv : long { kTimedOut = -2, kFailed = -1 };

    const TftpConfig& cfg() const { return *env_.config; }
    bool Stopping() const { return env_.stop && env_.stop->load(std::memory_order_relaxed); }
    uint32_t ClientAddress() const { return in_.client.sin_addr.s_addr; }
    uint16_t ClientPort() const { return ntohs(in_.client.sin_port); }

    void Log(const std::string& text, int level) {
        env_.log->LogRequest(ClientAddress(), ClientPort(), path_, text, level);
    }
    // ERROR reply from the listening socket (before the transfer socket is connected).
    void FailFromListen(uint16_t code, const std::string& text, int level = 1) {
        std::string p = ErrorPacket(code, text);
        ::sendto(in_.listenSocket->get(), p.data(), p.size(), 0,
                 reinterpret_cast<const sockaddr*>(&in_.client), sizeof in_.client);
        Log(text, level);
    }
    // ERROR reply over the connected transfer socket.
    void Fail(uint16_t code, const std::string& text) {
        std::string p = ErrorPacket(code, text);
        ::send(sock_.get(), p.data(), p.size(), 0);
        Log(text, 1);
    }
    bool Send(const void* data, size_t n) {
        if (::send(sock_.get(), data, n, 0) == static_cast<ssize_t>(n))
            return true;
        Log("Communication Error", 1);
        return false;
    }
    void SetDeadline() { deadline_ = Clock::now() + std::chrono::seconds(timeout_); }
    bool DeadlinePassed() const { return Clock::now() >= deadline_; }
    // One wait of up to a second; the real datagram length (MSG_TRUNC).
    long Receive(uint8_t* buf, size_t n) {
        for (;;) {
            ssize_t got = ::recv(sock_.get(), buf, n, MSG_TRUNC);
            if (got >= 0)
                return got;
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return kTimedOut;
            return kFailed;
        }
    }
    void TimeoutError(uint32_t blockCount, uint16_t expected) {
        Fail(0, blockCount > 0 && expected == 0 ? kRolloverText : "Timeout");
    }

    bool OpenTransferSocket();
    void ReadTransfer();
    void WriteTransfer();

    const TransferEnv& env_;
    const RequestIntake& in_;
    UniqueFd sock_;
    std::string path_;
    ParsedRequest req_;
    BlockReader reader_;
    BlockWriter writer_;
    uint16_t blockSize_ = 512;
    uint16_t timeout_ = 3;
    Clock::time_point deadline_;
    std::string reply_;  // OACK, ACK 0 or the last ACK, kept for retransmission
};

bool Transfer::OpenTransferSocket() {
    sock_ = UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock_.valid()) {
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
    timeval tv{1, 0};
    ::setsockopt(sock_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return true;
}

void Transfer::Run() {
    const std::string& d = in_.datagram;
    if (d.empty()) {
        Log("Communication Error", 1);
        return;
    }
    if (!ClientAllowed(cfg(), ntohl(ClientAddress()))) {
        FailFromListen(2, "Access Denied");
        return;
    }
    uint16_t opcode = ReadU16(d, 0);
    if (opcode == kError) {
        std::string text(d.size() > 4 ? d.c_str() + 4 : "");
        Log("Error Code " + std::to_string(ReadU16(d, 2)) + " at Client, " + text, 2);
        return;
    }
    if (opcode != kRrq && opcode != kWrq) {
        FailFromListen(5, "Unknown Transfer Id", 2);
        return;
    }
    timeout_ = cfg().defaultTimeout;
    if (!OpenTransferSocket())
        return;

    ParseResult parsed = ParseRequest(d);
    if (parsed.error)
        return Fail(parsed.error->code, parsed.error->text);
    req_ = std::move(parsed.request);

    PathResult where = ResolveRequestPath(
        cfg(), req_.name, env_.firmwareDirectory ? env_.firmwareDirectory->Get() : std::string());
    if (where.error)
        return Fail(where.error->code, where.error->text);
    path_ = where.path;
    bool text = IsTextMode(req_.mode);

    std::optional<uint64_t> size;
    if (opcode == kRrq) {
        if (!cfg().readAllowed)
            return Fail(2, "GET Access Denied");
        if (!reader_.Open(path_, text))
            return Fail(1, "File not found or No Access");
        for (size_t i = 0; i < req_.options.size(); ++i) {
            if (::strcasecmp(req_.options[i].c_str(), "tsize") == 0) {
                size = reader_.Size();
                break;
            }
        }
    } else {
        if (!cfg().writeAllowed && !cfg().overwriteAllowed)
            return Fail(2, "PUT Access Denied");
        if (FileExists(path_)) {
            if (!cfg().overwriteAllowed)
                return Fail(6, "File already exists");
        } else if (!cfg().writeAllowed) {
            return Fail(2, "Create File Access Denied");
        }
        if (!writer_.Create(path_, text))
            return Fail(2, "Invalid Path or No Access");
    }

    Negotiation n = NegotiateOptions(req_, cfg().maxBlockSize, timeout_, size);
    if (n.error)
        return Fail(n.error->code, n.error->text);
    blockSize_ = n.blockSize;
    timeout_ = n.timeout;
    if (!n.oack.empty())
        reply_ = n.oack;
    else if (opcode == kWrq)
        reply_ = AckPacket(0);
    if (!reply_.empty() && !Send(reply_.data(), reply_.size()))
        return;
    SetDeadline();

    if (opcode == kRrq)
        ReadTransfer();
    else
        WriteTransfer();
}

void Transfer::ReadTransfer() {
    struct DataBuffer {
        std::vector<uint8_t> bytes;
        size_t length = 0;
        bool loaded = false;
        uint16_t block = 0;
    };
    DataBuffer bufs[2];
    try {
        for (auto& b : bufs)
            b.bytes.resize(size_t{blockSize_} + 4);
    } catch (const std::bad_alloc&) {
        Log("Memory Error", 1);
        return;
    }
    reader_.SetBufferSize(size_t{blockSize_} * 5);
    if (!reader_.Rewind())
        return Fail(2, "File Access Error");

    // Fills a buffer with the given block; closes the file at a short read.
    auto fill = [&](DataBuffer& b, uint16_t block) -> bool {
        long got = reader_.Read(b.bytes.data() + 4, blockSize_);
        if (got < 0)
            return false;
        b.bytes[0] = 0;
        b.bytes[1] = kData;
        b.bytes[2] = static_cast<uint8_t>(block >> 8);
        b.bytes[3] = static_cast<uint8_t>(block);
        b.length = 4 + static_cast<size_t>(got);
        b.block = block;
        b.loaded = true;
        if (static_cast<size_t>(got) < blockSize_)
            reader_.Close();
        return true;
    };
    if (!fill(bufs[0], 1))
        return Fail(2, "Invalid Path or No Access");
    if (reader_.IsOpen() && !fill(bufs[1], 2))
        return Fail(2, "Invalid Path or No Access");

    bool waiting = !reply_.empty();  // an OACK is out
    uint16_t expected = 0;
    uint32_t blockCount = 0;
    int attempts = 0;
    uint8_t in[kPacketLimit];
    while (attempts <= kMaxAttempts) {
        if (waiting) {
            long got = Receive(in, sizeof in);
            if (got == kTimedOut) {
                if (Stopping())
                    return;
                if (!DeadlinePassed())
                    continue;
                ++attempts;
            } else if (got <= 0) {
                Log("Communication Error", 1);
                return;
            } else {
                std::string_view pkt(reinterpret_cast<char*>(in),
                                     std::min<size_t>(static_cast<size_t>(got), sizeof in));
                uint16_t op = ReadU16(pkt, 0);
                if (op == kAck && got >= 4) {
                    if (ReadU16(pkt, 2) == expected) {
                        ++expected;
                        ++blockCount;
                        attempts = 0;
                    } else {
                        // A stale or duplicate ACK never triggers a resend by itself.
                        if (!DeadlinePassed())
                            continue;
                        ++attempts;
                    }
                } else if (op == kError) {
                    std::string text(pkt.size() > 4 ? pkt.substr(4) : std::string_view());
                    text = text.c_str();
                    env_.log->Log("Client " + FormatIPv4(ClientAddress()) + ":" +
                                      std::to_string(ClientPort()) + ", Error Code " +
                                      std::to_string(ReadU16(pkt, 2)) + " at Client, " + text,
                                  1);
                    return;
                } else {
                    return Fail(4, "Unexpected Option Code " + std::to_string(op));
                }
            }
        } else {
            waiting = true;
            expected = 1;
            blockCount = 1;
        }

        if (attempts >= kMaxAttempts)
            return TimeoutError(blockCount, expected);

        if (blockCount == 0) {
            if (!Send(reply_.data(), reply_.size()))
                return;
            SetDeadline();
            continue;
        }
        int cur = bufs[0].loaded && bufs[0].block == expected   ? 0
                  : bufs[1].loaded && bufs[1].block == expected ? 1
                                                                : -1;
        if (cur < 0) {
            Log(std::to_string(blockCount - 1) + " Blocks Served", 2);
            return;
        }
        if (!Send(bufs[cur].bytes.data(), bufs[cur].length))
            return;
        SetDeadline();
        DataBuffer& other = bufs[1 - cur];
        if (reader_.IsOpen() && other.loaded &&
            static_cast<uint16_t>(other.block + 1) == expected &&
            !fill(other, static_cast<uint16_t>(expected + 1)))
            return Fail(4, std::strerror(errno));
    }
}

void Transfer::WriteTransfer() {
    std::vector<uint8_t> buf;
    try {
        buf.resize(size_t{blockSize_} + 4);
    } catch (const std::bad_alloc&) {
        Log("Memory Error", 1);
        return;
    }
    uint16_t expected = 0;
    uint32_t blockCount = 0;
    int attempts = 0;
    while (attempts <= kMaxAttempts) {
        long got = Receive(buf.data(), buf.size());
        if (got == kFailed) {
            Log("Communication Error", 1);
            return;
        }
        if (got == kTimedOut && Stopping())
            return;
        size_t len = got > 0 ? static_cast<size_t>(got) : 0;
        size_t held = std::min(len, buf.size());
        std::string_view pkt(reinterpret_cast<char*>(buf.data()), held);
        uint16_t op = ReadU16(pkt, 0);
        if (len >= 4 && op == kData) {
            uint16_t block = ReadU16(pkt, 2);
            if (block == static_cast<uint16_t>(expected + 1)) {
                // Stored before it is acknowledged: an acknowledged upload is on
                // disk, and a failed write reaches the client instead of an ACK.
                if (!writer_.Write(buf.data() + 4, held - 4))
                    return Fail(3, "Disk full or allocation exceeded");
                bool last = len < buf.size();
                if (last)
                    writer_.Close();
                reply_ = AckPacket(block);
                if (!Send(reply_.data(), reply_.size()))
                    return;
                ++expected;
                ++blockCount;
                SetDeadline();
                attempts = 0;
                if (last) {
                    Log(std::to_string(blockCount) + " Blocks Received", 2);
                    return;
                }
                continue;
            }
            // Another block: only the deadline may resend.
        } else if (len >= 4) {
            if (len > kPacketLimit)
                return Fail(4, "Error: Incoming Packet too large");
            if (op == kError) {
                std::string text(pkt.substr(4));
                Log("Error Code " + std::to_string(ReadU16(pkt, 2)) + " at Client, " + text.c_str(),
                    1);
                return;
            }
            return Fail(4, "Unexpected Option Code " + std::to_string(op));
        }
        if (!DeadlinePassed())
            continue;
        if (attempts >= kMaxAttempts)
            return TimeoutError(blockCount, expected);
        SetDeadline();
        if (!Send(reply_.data(), reply_.size()))
            return;
        ++attempts;
    }
}

}  // namespace

void ServeRequest(const TransferEnv& env, const RequestIntake& intake) {
    Transfer(env, intake).Run();
}

}  // namespace kelmora::tftp
