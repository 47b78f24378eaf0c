#include "tftp_fetch.h"

#include "tftp/tftp_packet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kelmora::devsim {

namespace {

// Each text of a request ends with a zero byte, which is what separates one from the next.
void AppendText(std::vector<uint8_t>* out, const std::string& text) {
    out->insert(out->end(), text.begin(), text.end());
    out->push_back(0);
}

uint16_t Be16(const uint8_t* p) {
    return uint16_t((p[0] << 8) | p[1]);
}

}  // namespace

std::unique_ptr<TftpFetch> TftpFetch::Start(const FetchRequest& request, double nowSec,
                                            std::string* error) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<TftpFetch> f(new TftpFetch(fd, request.server, request.port));
    if (request.localAddress != 0) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(request.localAddress);
        if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            char text[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
            *error = std::string("bind ") + text + ": " + std::strerror(errno);
            return nullptr;
        }
    }
    f->cutOff_ = request.cutOff;
    f->retrySec_ = std::max(request.retryMs, 1) / 1e3;
    f->maxRetransmits_ = std::max(request.retries, 0);
    f->blockSec_ = std::max(request.blockUs, 0) / 1e6;
    std::vector<uint8_t>& rrq = f->last_;
    rrq = {0, uint8_t(tftp::kRrq)};
    AppendText(&rrq, request.file);
    AppendText(&rrq, "octet");
    AppendText(&rrq, "blksize");
    AppendText(&rrq, std::to_string(request.blockSize));
    AppendText(&rrq, "tsize");
    AppendText(&rrq, "0");
    if (request.windowSize > 1) {
        AppendText(&rrq, "windowsize");
        AppendText(&rrq, std::to_string(request.windowSize));
    }
    f->SendLast(nowSec);
    return f;
}

TftpFetch::~TftpFetch() {
    if (fd_ >= 0)
        close(fd_);
}

void TftpFetch::SendLast(double nowSec) {
    deadline_ = nowSec + retrySec_;
    if (cutOff_)
        return;
    if (connected_) {
        (void)send(fd_, last_.data(), last_.size(), 0);
    } else {
        ++result_.requests;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(server_);
        to.sin_port = htons(port_);
        (void)sendto(fd_, last_.data(), last_.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to);
    }
}

// Clearing the counter here means the retransmission limit applies to time-outs in a row, not to
// the whole transfer.
void TftpFetch::Acknowledge(uint16_t block, double nowSec) {
    const std::string ack = tftp::AckPacket(block);
    last_.assign(ack.begin(), ack.end());
    retransmits_ = 0;
    SendLast(nowSec);
}

void TftpFetch::AcknowledgeProcessed(uint16_t block, double nowSec) {
    if (blockSec_ <= 0) {
        Acknowledge(block, nowSec);
        return;
    }
    // A later ACK replaces one still held: it goes once all work is done.
    held_ = true;
    heldBlock_ = block;
    heldDue_ = std::max(busyUntil_, nowSec);
}

void TftpFetch::Process(double nowSec) {
    if (blockSec_ > 0)
        busyUntil_ = std::max(busyUntil_, nowSec) + blockSec_;
}

void TftpFetch::LastBlock() {
    if (held_)
        finishOnRelease_ = true;
    else
        FinishFile();
}

// Only records the outcome; the socket stays open until the object is destroyed.
void TftpFetch::Finish(bool ok, std::string error) {
    finished_ = true;
    result_.ok = ok;
    result_.error = std::move(error);
}

// The last block came: whole when the byte count is the server's tsize.
void TftpFetch::FinishFile() {
    // If the server announced no size there is nothing to compare, and the short last block alone
    // counts as success.
    if (result_.announcedSize && *result_.announcedSize != result_.bytes)
        Finish(false, "received " + std::to_string(result_.bytes) + " bytes of " +
                          std::to_string(*result_.announcedSize));
    else
        Finish(true, "");
}

bool TftpFetch::OnReadable(double nowSec) {
    uint8_t buffer[65536 + 4];
    if (finished_ && result_.ok) {
        Linger(buffer, sizeof buffer);
        return true;
    }
    while (!finished_) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0)
            break;
        if (cutOff_)
            continue;
        if (!connected_) {
            // The server answers from its transfer port; from here on only
            // that port is heard.
            if (ntohl(from.sin_addr.s_addr) != server_)
                continue;
            if (connect(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
                Finish(false, std::string("connect: ") + std::strerror(errno));
                break;
            }
            connected_ = true;
        }
        Handle(buffer, size_t(n), nowSec);
    }
    return finished_;
}

void TftpFetch::Linger(uint8_t* buffer, size_t size) {
    for (;;) {
        const ssize_t n = recv(fd_, buffer, size, 0);
        if (n < 0)
            return;
        // The server did not hear the last ACK and sends the last block again.
        if (!cutOff_ && n >= 4 && Be16(buffer) == tftp::kData &&
            uint16_t(Be16(buffer + 2) + 1) == expected_)
            (void)send(fd_, last_.data(), last_.size(), 0);
    }
}

void TftpFetch::Handle(const uint8_t* data, size_t length, double nowSec) {
    if (length < 4)
        return;
    switch (Be16(data)) {
        case tftp::kOack: {
            // Pairs of texts: the options the server granted.
            const char* p = reinterpret_cast<const char*>(data + 2);
            const char* end = reinterpret_cast<const char*>(data + length);
            while (p < end) {
                const char* name = p;
                p += strnlen(p, size_t(end - p)) + 1;
                if (p >= end)
                    break;
                const char* value = p;
                p += strnlen(p, size_t(end - p)) + 1;
                if (strcasecmp(name, "blksize") == 0)
                    result_.blockSize = uint16_t(std::strtoul(value, nullptr, 10));
                else if (strcasecmp(name, "tsize") == 0)
                    result_.announcedSize = std::strtoull(value, nullptr, 10);
                else if (strcasecmp(name, "windowsize") == 0)
                    result_.windowSize = uint16_t(
                        std::clamp<unsigned long>(std::strtoul(value, nullptr, 10), 1, 65535));
            }
            if (expected_ == 1 && result_.bytes == 0) {
                windowEnd_ = result_.windowSize;
                Acknowledge(0, nowSec);
            }
            return;
        }
        case tftp::kData: {
            // The last block is in and its ACK held: the held ACK answers
            // any resend of it.
            if (finishOnRelease_)
                return;
            const uint16_t block = Be16(data + 2);
            const size_t size = length - 4;
            if (result_.windowSize > 1) {
                Windowed(block, data + 4, size, nowSec);
                return;
            }
            if (block == expected_) {
                result_.crc32 = uint32_t(crc32(result_.crc32, data + 4, uInt(size)));
                result_.bytes += size;
                Process(nowSec);
                AcknowledgeProcessed(block, nowSec);
                ++expected_;
                if (size < result_.blockSize)
                    LastBlock();
            } else if (uint16_t(block + 1) == expected_ && !held_) {
                Acknowledge(block, nowSec);  // our ACK was lost: say it again
            }
            return;
        }
        case tftp::kError: {
            const char* text = reinterpret_cast<const char*>(data + 4);
            Finish(false, "server: " + std::string(text, strnlen(text, length - 4)));
            return;
        }
        default:
            return;
    }
}

// A window is acknowledged once, at its end or at the file's last block. A
// block out of order is answered at once with an ACK of the last block
// received in order, so the server starts again after it without waiting
// for a timer: past a gap (a block lost), and for a block taken before (the
// server did not hear our ACK). Once per gap and per sending: the blocks
// after the first stray one of a window are not answered again, unless they
// start over (a new sending of the window).
void TftpFetch::Windowed(uint16_t block, const uint8_t* bytes, size_t size, double nowSec) {
    if (block == expected_) {
        result_.crc32 = uint32_t(crc32(result_.crc32, bytes, uInt(size)));
        result_.bytes += size;
        Process(nowSec);
        ++expected_;
        // Progress: the boot loader's patience starts again.
        retransmits_ = 0;
        deadline_ = nowSec + retrySec_;
        strayAnswered_ = false;
        if (size < result_.blockSize) {
            AcknowledgeWindow(block, nowSec);
            LastBlock();
        } else if (block == windowEnd_) {
            AcknowledgeWindow(block, nowSec);
        }
        return;
    }
    const bool sendingAgain = int16_t(uint16_t(block - lastStray_)) <= 0;
    lastStray_ = block;
    if (strayAnswered_ && !sendingAgain)
        return;
    strayAnswered_ = true;
    AcknowledgeWindow(uint16_t(expected_ - 1), nowSec);
}

void TftpFetch::AcknowledgeWindow(uint16_t block, double nowSec) {
    windowEnd_ = uint16_t(block + result_.windowSize);
    AcknowledgeProcessed(block, nowSec);
}

bool TftpFetch::OnTimer(double nowSec) {
    if (finished_)
        return true;
    if (held_) {
        if (nowSec < heldDue_)
            return false;
        held_ = false;
        Acknowledge(heldBlock_, nowSec);
        if (finishOnRelease_)
            FinishFile();
        return finished_;
    }
    // A boot loader still busy with the blocks of a broken window resends
    // nothing until it is done with them.
    if (nowSec < deadline_ || nowSec < busyUntil_)
        return false;
    if (retransmits_ >= maxRetransmits_) {
        Finish(false, "no answer from the server");
        return true;
    }
    ++retransmits_;
    if (result_.windowSize > 1 && connected_) {
        // Part of a window went missing: start again after the last block in order.
        const std::string ack = tftp::AckPacket(uint16_t(expected_ - 1));
        last_.assign(ack.begin(), ack.end());
        windowEnd_ = uint16_t(expected_ - 1 + result_.windowSize);
        strayAnswered_ = false;
    }
    SendLast(nowSec);
    return false;
}

}  // namespace kelmora::devsim
