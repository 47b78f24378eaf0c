// One TFTP read (RFC 1350 with the blksize, tsize and windowsize options) as a device
// makes it, driven by the simulator's event loop: a non-blocking UDP socket,
// fed when it is readable and when its retransmission time comes. The data is
// not kept: it is counted and checksummed (CRC-32), so that hundreds of
// devices can fetch large images at once. A boot loader that takes time with
// each block (copying it into flash staging) holds the block's ACK until that
// work is done, without blocking the loop: the held ACK is part of the
// fetch's deadline.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelmora::devsim {

// A boot loader's patience as U-Boot's is by default: it says its last packet
// again after 5 s of silence, 10 times, before it gives up.
inline constexpr int kDefaultFetchRetries = 10;
inline constexpr int kDefaultFetchRetryMs = 5000;

struct FetchResult {
    bool ok = false;
    std::string error;  // why it failed: the server's ERROR text, a time-out, a short file
    uint64_t bytes = 0;
    uint32_t crc32 = 0;
    std::optional<uint64_t> announcedSize;  // the server's tsize
    uint16_t blockSize = 512;               // as granted
    uint16_t windowSize = 1;                // as granted; 1 is lock-step
    // Read requests sent: more than one when the first had no answer
    // within the retry time (most often lost on the way) and went again.
    int requests = 0;
};

struct FetchRequest {
    uint32_t server = 0;  // host order
    uint16_t port = 69;
    std::string file;
    int blockSize = 512;
    int windowSize = 1;
    // The client address to send from (host order): the device's own. 0
    // leaves it to the routing, which picks the interface's address.
    uint32_t localAddress = 0;
    bool cutOff = false;  // starts cut off (SetCutOff)
    // Microseconds the boot loader spends with each block it takes before it
    // can acknowledge; blocks are worked through one after another, so a
    // window's ACK waits for all of its blocks. 0 acknowledges at once.
    int blockUs = 0;
    // Resends after this long without an answer, this many times, before the
    // fetch gives up; every new block starts the count again.
    int retries = kDefaultFetchRetries;
    int retryMs = kDefaultFetchRetryMs;
};

class TftpFetch {
  public:
    // Sends the read request for the file to server:port asking for
    // blockSize and tsize, and for windowSize when it is above 1. nullptr
    // with *error when no socket can be made or bound.
    static std::unique_ptr<TftpFetch> Start(const FetchRequest& request, double nowSec,
                                            std::string* error);
    ~TftpFetch();
    TftpFetch(const TftpFetch&) = delete;
    TftpFetch& operator=(const TftpFetch&) = delete;

    int Fd() const { return fd_; }
    // Takes every datagram waiting on the socket. True once the transfer
    // ended. After a whole file it answers the last block again with its ACK
    // (the server may not have heard it), for as long as the caller keeps it.
    bool OnReadable(double nowSec);
    // Sends a held ACK whose processing is done; resends the last packet when
    // its time has come, or gives up. True once the transfer ended.
    bool OnTimer(double nowSec);
    // The held ACK's due time while one is held (the device is busy and
    // resends nothing meanwhile), else the retransmission time, which waits
    // for blocks still being processed.
    double Deadline() const { return held_ ? heldDue_ : std::max(deadline_, busyUntil_); }
    // While the device has no path to the server, what it sends is lost and
    // what arrives is discarded; its timer runs on, so a long cut ends the
    // transfer by the retransmission limit.
    void SetCutOff(bool cutOff) { cutOff_ = cutOff; }
    bool Finished() const { return finished_; }
    const FetchResult& Result() const { return result_; }

  private:
    TftpFetch(int fd, uint32_t server, uint16_t port) : fd_(fd), server_(server), port_(port) {}
    void Handle(const uint8_t* data, size_t length, double nowSec);
    void Linger(uint8_t* buffer, size_t size);
    void SendLast(double nowSec);
    void Acknowledge(uint16_t block, double nowSec);
    // Acknowledges now without a block time, else holds the ACK until every
    // block taken so far is processed.
    void AcknowledgeProcessed(uint16_t block, double nowSec);
    // A block taken at nowSec: the boot loader is busy with it for blockUs.
    void Process(double nowSec);
    // The last block came: the file ends now, or once its held ACK is out.
    void LastBlock();
    void Windowed(uint16_t block, const uint8_t* bytes, size_t size, double nowSec);
    // An ACK in a windowed read: the server's next window ends windowSize
    // blocks after it.
    void AcknowledgeWindow(uint16_t block, double nowSec);
    void Finish(bool ok, std::string error);
    void FinishFile();

    int fd_ = -1;
    uint32_t server_;
    uint16_t port_;
    bool connected_ = false;  // to the server's transfer port, after its first reply
    std::vector<uint8_t> last_;
    double deadline_ = 0;
    double retrySec_ = kDefaultFetchRetryMs / 1e3;
    int maxRetransmits_ = kDefaultFetchRetries;
    int retransmits_ = 0;
    uint16_t expected_ = 1;
    // Windowed: the last block of the window the server sends after our last
    // ACK; whether a block out of order (past a gap, or one taken before)
    // was answered since the last block in order, and the last such block.
    uint16_t windowEnd_ = 0;
    bool strayAnswered_ = false;
    uint16_t lastStray_ = 0;
    bool finished_ = false;
    bool cutOff_ = false;
    double blockSec_ = 0;
    double busyUntil_ = 0;  // when the boot loader is done with the blocks taken
    bool held_ = false;
    uint16_t heldBlock_ = 0;
    double heldDue_ = 0;
    bool finishOnRelease_ = false;  // the held ACK is the file's last
    FetchResult result_;
};

}  // namespace kelmora::devsim
