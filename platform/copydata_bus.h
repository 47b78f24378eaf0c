// The copy-data bus: how windows of this program and of its sibling programs
// send each other synchronous messages by window title (the Linux stand-in for
// FindWindow + SendMessage with WM_COPYDATA).
//
// A window listens on the Unix socket <folder>/w-<hash of the title> in its
// effective user's folder of local names (bus_folder.h, mode 0700), so each
// user of the machine has a bus of their own that no other user can reach or
// take a title on; a sender looks for titles on its own user's bus only. Both
// ends also check the other's credentials: a receiver closes a peer that is
// neither its own user nor root without reading, and a sender writes nothing
// to a listener that is neither. Requests follow one another
// on a connection until the sender closes, each answered in turn (wire format in
// copydata_message.h); a sender may send its next requests before it has read the answers.
// The window thread, woken through NotifyFd in its event loop, accepts, checks
// the peer's credentials and serves every request that has arrived whole
// (ServePending); it only ever reads without blocking. A request still
// incomplete goes to the server's own I/O thread, which finishes reading it
// (or drops it after kRequestTimeoutMs) and queues it for the window thread,
// so a silent or slow peer never blocks the window.
//
// A sender keeps its connection to a window for the next message, and opens a
// new one when the receiver has closed it, so receivers that answer one
// message per connection and close stay valid peers.
//
// Sending to a title served in this process by the calling thread calls that
// handler directly. While a send waits for its answer, the calling thread
// keeps serving the requests queued for its own windows, so two windows that
// message each other cannot deadlock.
#pragma once

#include "platform/bus_name.h"
#include "platform/copydata_message.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelmora::platform {

// Runs on the thread that owns the server; returns the answer sent back.
using CopyDataHandler =
    std::function<int64_t(uint32_t sender, uint32_t code, const uint8_t* payload, size_t length)>;

class CopyDataServer {
  public:
    // Time a peer has from connecting (or from its previous answer) until its
    // whole request has arrived.
    static constexpr int kRequestTimeoutMs = 5000;
    // Connections kept open for their sender's next message; beyond this a
    // connection is closed after its answer and the sender reconnects.
    static constexpr size_t kMaxKeptConnections = 64;
    // Bytes of one connection read (and their requests served) in one turn
    // before the other connections get theirs.
    static constexpr size_t kReadAhead = 16 * 1024;

    // Starts serving `title`; the calling thread becomes the owner thread that
    // runs the handler. Returns null and sets *error on failure: EADDRINUSE
    // when another window of this user holds the title, EACCES or ENAMETOOLONG
    // when the folder of local names is refused (BusProblem names it).
    static std::unique_ptr<CopyDataServer> Listen(const std::string& title, CopyDataHandler handler,
                                                  int* error = nullptr);
    ~CopyDataServer();
    CopyDataServer(const CopyDataServer&) = delete;
    CopyDataServer& operator=(const CopyDataServer&) = delete;

    // Readable while requests wait for the owner thread.
    int NotifyFd() const { return notifyFd_; }
    // Runs the handler for every waiting request and answers it. Call on the
    // owner thread; re-entrant (a handler may send and so serve nested requests).
    // A thread whose only event source is this window may wait here up to
    // waitMs for requests instead of polling NotifyFd first (one call fewer).
    // After serving, it keeps looking for the next request for a short while
    // (a sender's next message of a burst is usually on its way) and returns
    // when none came, or after at most kServeBurstMax of serving.
    void ServePending(int waitMs = 0);
    // Serves what has arrived, without the look for more; true when it
    // served or accepted anything. A sender waiting for its answer uses this
    // for its own windows.
    bool ServeArrived(int waitMs = 0);

    const std::string& title() const { return title_; }
    // Informational window id carried as the sender of messages from this window.
    uint32_t id() const { return id_; }
    std::thread::id ownerThread() const { return owner_; }
    // Calls the handler directly (used for messages to the own window).
    int64_t CallDirect(uint32_t sender, uint32_t code, const uint8_t* payload, size_t length);

    // Requests refused so far (bad magic, too long, foreign user, timed out);
    // for diagnostics and tests.
    uint64_t refusedCount() const;
    // Called on the owner thread for each peer closed for its credentials
    // (neither this user nor root), with its user and process id.
    using PeerRefusedSink = std::function<void(uint32_t uid, int32_t pid)>;
    void SetPeerRefusedSink(PeerRefusedSink sink) { peerRefused_ = std::move(sink); }

    // A request being read; public for the reader in the implementation.
    struct Partial {
        int fd = -1;
        std::chrono::steady_clock::time_point deadline;
        uint8_t head[kCopyDataHeaderSize] = {};
        size_t headGot = 0;
        CopyDataHeader header;
        bool haveHeader = false;
        std::vector<uint8_t> payload;  // sized once the header is known
        size_t payloadGot = 0;
    };

  private:
    CopyDataServer() = default;
    void IoLoop();
    void Refuse(int fd);
    void Answer(const Partial& request);
    void Serve(int fd);
    bool Keep(int fd);
    void Forget(int fd);

    std::string title_;
    uint32_t id_ = 0;
    CopyDataHandler handler_;
    std::thread::id owner_;
    std::optional<BusName> listener_;
    int listenFd_ = -1;   // listener_'s
    int notifyFd_ = -1;   // epoll over listenFd_ and readyFd_
    int readyFd_ = -1;    // requests completed by the I/O thread wait in queue_
    int handoffFd_ = -1;  // partial requests wait in handoff_ for the I/O thread
    int stopFd_ = -1;
    std::thread io_;
    mutable std::mutex mutex_;
    std::deque<Partial> queue_;
    std::vector<Partial> handoff_;
    std::vector<int> kept_;  // answered connections watched for their next request
    std::vector<int> busy_;  // kept connections being served (nested calls skip them)
    uint64_t refused_ = 0;
    PeerRefusedSink peerRefused_;
};

enum class SendStatus {
    kOk,        // answered; `answer` holds the handler's value
    kNoWindow,  // no window has that title
    kTimeout,   // the window did not answer in time
    kFailed,    // the window closed the connection (refused) or an I/O error
    kForeign,   // the title is held by a listener of another user: nothing was written
    kNoBus,     // this user's folder of local names is refused: nothing was looked up
};

struct SendResult {
    SendStatus status = SendStatus::kFailed;
    int64_t answer = 0;
};

inline constexpr int kCopyDataSendTimeoutMs = 10000;

// Sends one message to the window titled `title` and waits up to `timeoutMs`
// for its answer, serving the calling thread's own windows meanwhile.
SendResult SendCopyData(std::string_view title, uint32_t code, const uint8_t* payload,
                        size_t length, uint32_t sender = 0, int timeoutMs = kCopyDataSendTimeoutMs);

// Requests posted to one window and not yet answered: a poster waits for
// the oldest answer beyond this.
inline constexpr size_t kCopyDataPostedMax = 256;
// Posted requests are written this many at a time (and all of them by the
// next send to the window or FlushCopyData).
inline constexpr size_t kCopyDataPostBatch = 32;

// Sends one message to the window titled `title` without waiting for it to
// be handled: the message goes out on the connection kept to that window,
// after the messages sent to it before and before the next ones, written
// together with the messages posted after it (kCopyDataPostBatch), and its
// answer (which is not wanted) is taken later. A burst of messages then costs
// the receiver one wake-up and one read for many, not one each. Waits only
// while kCopyDataPostedMax messages to that window are unanswered, or the
// receiver is too far behind to take more. The next send to that window, or
// FlushCopyData, delivers what is still held back: a poster calls
// FlushCopyData at the end of its burst. A receiver that closes its
// connection before answering what was posted gets those messages again,
// each on a connection of its own.
SendStatus PostCopyData(std::string_view title, uint32_t code, const uint8_t* payload,
                        size_t length, uint32_t sender = 0, int timeoutMs = kCopyDataSendTimeoutMs);

// A post that cannot go out within its time-out returns kTimeout and keeps
// the connection with the messages written before it, so the receiver can
// still catch up; that message and those beyond kCopyDataPostedMax that were
// never written are dropped.
//
// Messages posted to `title` and not answered yet, after taking the answers
// that have arrived; never waits. 0 when the receiver has answered them all
// (or closed the connection).
size_t CopyDataUnanswered(std::string_view title);
// Waits up to timeoutMs until the messages posted to `title` are handled;
// kTimeout leaves them posted (CopyDataUnanswered tells when they are).
SendStatus FlushCopyDataTo(std::string_view title, int timeoutMs);

// Waits until every message this process posted has been handled (answered),
// serving the calling thread's own windows meanwhile; kOk when all were.
SendStatus FlushCopyData(int timeoutMs = kCopyDataSendTimeoutMs);

// Closes the connections this process keeps to other windows (tests, and
// callers that want the next send to start afresh); unanswered posted
// messages are dropped.
void CloseCopyDataConnections();

// True when a window with this title is listening on this user's bus (a
// listener of another user does not count).
bool CopyDataWindowExists(std::string_view title);

const char* SendStatusText(SendStatus status);

}  // namespace kelmora::platform
