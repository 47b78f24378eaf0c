// The sending half of the copy-data bus: SendCopyData and PostCopyData over
// the connections this process keeps to other windows, and the window lookup
// by title.
#include "platform/copydata_bus.h"

#include "platform/bus_folder.h"
#include "platform/copydata_connections.h"
#include "platform/copydata_message.h"
#include "platform/copydata_registry.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelmora::platform {

using namespace copydata_detail;

namespace {

bool SetTimeouts(Connection& c, int timeoutMs) {
    if (c.timeoutMs == timeoutMs)
        return true;
    timeval tv{};
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    if (timeoutMs <= 0)
        tv.tv_usec = 1000;  // zero would mean no time-out at all
    if (::setsockopt(c.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0 ||
        ::setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        return false;
    c.timeoutMs = timeoutMs;
    return true;
}

// Time-outs are set again only when they would overshoot the deadline by more
// than this, so a steady stream of sends with one time-out costs no extra calls.
constexpr int kTimeoutSlackMs = 50;

bool FitTimeouts(Connection& c, Clock::time_point deadline) {
    const int left = std::max(1, RemainingMs(deadline));
    return (c.timeoutMs >= 0 && c.timeoutMs <= left + kTimeoutSlackMs) || SetTimeouts(c, left);
}

// A request in flight: its header and the caller's payload, sent with one
// gather write (the payload is never copied).
struct Outgoing {
    uint8_t head[kCopyDataHeaderSize];
    const uint8_t* payload = nullptr;
    size_t length = 0;
    size_t sent = 0;  // bytes of head and payload on their way
    bool done() const { return sent == kCopyDataHeaderSize + length; }
};

ssize_t SendSome(int fd, Outgoing& out, int flags) {
    iovec iov[2];
    size_t n = 0;
    if (out.sent < kCopyDataHeaderSize) {
        iov[n++] = {out.head + out.sent, kCopyDataHeaderSize - out.sent};
        if (out.length)
            iov[n++] = {const_cast<uint8_t*>(out.payload), out.length};
    } else {
        const size_t at = out.sent - kCopyDataHeaderSize;
        iov[n++] = {const_cast<uint8_t*>(out.payload) + at, out.length - at};
    }
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = n;
    const ssize_t w = ::sendmsg(fd, &m, flags | MSG_NOSIGNAL);
    if (w > 0)
        out.sent += static_cast<size_t>(w);
    return w;
}

enum class Exchange { kOk, kClosedUnanswered, kTimeout, kFailed };

Exchange SendError(int e) {
    if (e == EPIPE || e == ECONNRESET)
        return Exchange::kClosedUnanswered;
    return e == EAGAIN ? Exchange::kTimeout : Exchange::kFailed;
}

// Reads the answer's next bytes; nullopt while the exchange goes on.
std::optional<Exchange> ReceiveSome(int fd, uint8_t* answer, size_t* got, int flags) {
    const ssize_t r = ::recv(fd, answer + *got, kCopyDataAnswerSize - *got, flags);
    if (r == 0 || (r < 0 && errno == ECONNRESET))
        return *got == 0 ? Exchange::kClosedUnanswered : Exchange::kFailed;
    if (r < 0)
        return errno == EAGAIN || errno == EINTR ? std::nullopt : std::optional(Exchange::kFailed);
    *got += static_cast<size_t>(r);
    return std::nullopt;
}

// The exchange of a thread that serves no window: blocking calls bounded by
// the socket's time-outs, two system calls for a message that fits.
Exchange ExchangeBlocking(Connection& c, Outgoing& out, Clock::time_point deadline,
                          int64_t* result) {
    while (!out.done()) {
        if (!FitTimeouts(c, deadline))
            return Exchange::kFailed;
        if (SendSome(c.fd, out, 0) < 0) {
            if (errno == EINTR || (errno == EAGAIN && RemainingMs(deadline) > 0))
                continue;
            return SendError(errno);
        }
    }
    uint8_t answer[kCopyDataAnswerSize];
    size_t got = 0;
    const auto lookUntil = Clock::now() + kLookBeforeSleep;
    while (got < sizeof answer) {
        const bool looking = Clock::now() < lookUntil;
        if (auto end = ReceiveSome(c.fd, answer, &got, looking ? MSG_DONTWAIT : 0))
            return *end;
        if (looking && got < sizeof answer && errno == EAGAIN) {
            ::sched_yield();
            continue;
        }
        if (got < sizeof answer && errno == EAGAIN) {
            const int left = RemainingMs(deadline);
            if (left == 0)
                return Exchange::kTimeout;
            if (!SetTimeouts(c, left))
                return Exchange::kFailed;
        }
    }
    *result = DecodeCopyDataAnswer(answer);
    return Exchange::kOk;
}

// Waits until `fd` is ready for `events` (or closed), serving the calling
// thread's own windows meanwhile; false when the deadline passed first (or
// poll failed). Until `lookUntil` it looks without sleeping.
bool WaitReady(int fd, short events, Clock::time_point deadline,
               const std::vector<CopyDataServer*>& own, Clock::time_point lookUntil = {}) {
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({fd, events, 0});
        for (auto* s : own)
            fds.push_back({s->NotifyFd(), POLLIN, 0});
        const int left = RemainingMs(deadline);
        if (left == 0)
            return false;
        const bool looking = Clock::now() < lookUntil;
        const int n = ::poll(fds.data(), fds.size(), looking ? 0 : left);
        if (n < 0 && errno != EINTR)
            return false;
        if (n == 0 && looking) {
            ::sched_yield();
            continue;
        }
        for (size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents & POLLIN)
                own[i - 1]->ServeArrived();
        if (fds[0].revents)
            return true;
    }
}

// The exchange of a thread that owns windows: it serves their requests while
// it waits for the answer.
Exchange ExchangeServing(const Connection& c, Outgoing& out, Clock::time_point deadline,
                         const std::vector<CopyDataServer*>& own, int64_t* result) {
    // Most requests fit the socket buffer: send before the first poll.
    if (SendSome(c.fd, out, MSG_DONTWAIT) < 0 && errno != EAGAIN && errno != EINTR)
        return SendError(errno);
    uint8_t answer[kCopyDataAnswerSize];
    size_t got = 0;
    const auto lookUntil = Clock::now() + kLookBeforeSleep;
    while (got < sizeof answer) {
        if (!WaitReady(c.fd, out.done() ? POLLIN : POLLOUT, deadline, own, lookUntil))
            return RemainingMs(deadline) == 0 ? Exchange::kTimeout : Exchange::kFailed;
        if (!out.done()) {
            if (SendSome(c.fd, out, MSG_DONTWAIT) < 0 && errno != EAGAIN && errno != EINTR)
                return SendError(errno);
        } else if (auto end = ReceiveSome(c.fd, answer, &got, MSG_DONTWAIT)) {
            return *end;
        }
    }
    *result = DecodeCopyDataAnswer(answer);
    return Exchange::kOk;
}

// Reads the answers of posted requests (their values are not wanted): those
// that have arrived (kArrived), until at least one has (kOne), or until every
// written request is answered (kAll).
enum class Answers { kArrived, kOne, kAll };
Exchange CollectAnswers(Connection& c, Answers until, Clock::time_point deadline,
                        const std::vector<CopyDataServer*>& own) {
    uint8_t answers[256 * kCopyDataAnswerSize];
    bool some = false;
    while (c.written > 0) {
        // Never more than the written requests' answers: what follows would
        // be no answer of ours.
        const size_t due = c.written * kCopyDataAnswerSize - c.answerCarry;
        const ssize_t r = ::recv(c.fd, answers, std::min(due, sizeof answers), MSG_DONTWAIT);
        if (r > 0) {
            const size_t bytes = c.answerCarry + static_cast<size_t>(r);
            const size_t answered = bytes / kCopyDataAnswerSize;
            c.unanswered.erase(c.unanswered.begin(),
                               c.unanswered.begin() + std::ptrdiff_t(answered));
            c.written -= answered;
            c.answerCarry = bytes % kCopyDataAnswerSize;
            some = some || answered > 0;
            continue;
        }
        if (r == 0 || errno == ECONNRESET)
            return Exchange::kClosedUnanswered;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return Exchange::kFailed;
        if (until == Answers::kArrived || (until == Answers::kOne && some))
            return Exchange::kOk;
        if (!WaitReady(c.fd, POLLIN, deadline, own))
            return Exchange::kTimeout;
    }
    return Exchange::kOk;
}

// Writes every posted request not yet written, several in one call. A
// receiver that is behind gets its answers taken meanwhile (it may be
// waiting for room to write them).
Exchange WritePosted(Connection& c, Clock::time_point deadline,
                     const std::vector<CopyDataServer*>& own) {
    while (c.written < c.unanswered.size()) {
        iovec iov[64];
        size_t n = 0;
        for (size_t i = c.written; i < c.unanswered.size() && n < std::size(iov); ++i) {
            const size_t skip = i == c.written ? c.writtenBytes : 0;
            iov[n++] = {c.unanswered[i].data() + skip, c.unanswered[i].size() - skip};
        }
        msghdr m{};
        m.msg_iov = iov;
        m.msg_iovlen = n;
        const ssize_t w = ::sendmsg(c.fd, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w > 0) {
            size_t left = static_cast<size_t>(w);
            while (left > 0) {
                const size_t rest = c.unanswered[c.written].size() - c.writtenBytes;
                if (left < rest) {
                    c.writtenBytes += left;
                    break;
                }
                left -= rest;
                ++c.written;
                c.writtenBytes = 0;
            }
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return SendError(errno);
        if (const Exchange e = CollectAnswers(c, Answers::kArrived, deadline, own);
            e != Exchange::kOk)
            return e;
        if (!WaitReady(c.fd, POLLIN | POLLOUT, deadline, own))
            return Exchange::kTimeout;
    }
    return Exchange::kOk;
}

SendStatus StatusOf(Exchange e) {
    return e == Exchange::kOk        ? SendStatus::kOk
           : e == Exchange::kTimeout ? SendStatus::kTimeout
                                     : SendStatus::kFailed;
}

SendResult SendOutgoing(std::string_view title, Outgoing& out, Clock::time_point deadline,
                        const std::vector<CopyDataServer*>& own);

// Posted requests a receiver closed its connection on: it answers one
// message per connection, so each goes again on a connection of its own,
// and the title's next messages wait for each answer.
SendStatus Resend(std::string_view title, std::deque<std::vector<uint8_t>> requests,
                  Clock::time_point deadline, const std::vector<CopyDataServer*>& own) {
    SetLockStep(title, true);
    for (const std::vector<uint8_t>& request : requests) {
        Outgoing out;
        std::copy_n(request.begin(), kCopyDataHeaderSize, out.head);
        out.payload = request.data() + kCopyDataHeaderSize;
        out.length = request.size() - kCopyDataHeaderSize;
        const SendResult r = SendOutgoing(title, out, deadline, own);
        if (r.status != SendStatus::kOk)
            return r.status;
    }
    return SendStatus::kOk;
}

// Writes the requests posted on `c`, then takes their answers until `until`.
Exchange WriteAndCollect(Connection& c, Answers until, Clock::time_point deadline,
                         const std::vector<CopyDataServer*>& own) {
    const Exchange e = WritePosted(c, deadline, own);
    return e == Exchange::kOk ? CollectAnswers(c, until, deadline, own) : e;
}

// Keeps `c` after its exchange `e` went well; else closes it. When the
// receiver had closed it, the answers it sent before are taken first (a write
// can meet the close before they are read), and what it left unanswered goes
// again.
SendStatus Conclude(std::string_view title, Connection c, Exchange e, Clock::time_point deadline,
                    const std::vector<CopyDataServer*>& own) {
    if (e == Exchange::kOk) {
        KeepConnection(title, std::move(c));
        return SendStatus::kOk;
    }
    if (e == Exchange::kClosedUnanswered)
        (void)CollectAnswers(c, Answers::kArrived, deadline, own);
    ::close(c.fd);
    if (e == Exchange::kClosedUnanswered)
        return Resend(title, std::move(c.unanswered), deadline, own);
    return StatusOf(e);
}

// Takes the answers of every request posted on `c`, which then is kept, or
// closed and its unanswered requests sent again.
SendStatus Settle(std::string_view title, Connection c, Clock::time_point deadline,
                  const std::vector<CopyDataServer*>& own) {
    const Exchange e = WriteAndCollect(c, Answers::kAll, deadline, own);
    return Conclude(title, std::move(c), e, deadline, own);
}

SendResult SendOutgoing(std::string_view title, Outgoing& out, Clock::time_point deadline,
                        const std::vector<CopyDataServer*>& own) {
    for (;;) {
        Connection c = TakeKeptConnection(title);
        if (c.fd >= 0 && !c.unanswered.empty()) {
            // Messages posted earlier are handled first.
            if (const SendStatus s = Settle(title, std::move(c), deadline, own);
                s != SendStatus::kOk)
                return {s, 0};
            continue;
        }
        if (c.fd < 0) {
            SendStatus status;
            std::optional<Connection> fresh = Connect(title, deadline, &status);
            if (!fresh)
                return {status, 0};
            c = std::move(*fresh);
        }
        int64_t answer = 0;
        const Exchange result = own.empty() ? ExchangeBlocking(c, out, deadline, &answer)
                                            : ExchangeServing(c, out, deadline, own, &answer);
        if (result == Exchange::kOk) {
            if (c.kept)
                SetLockStep(title, false);  // the receiver keeps its connections after all
            KeepConnection(title, std::move(c));
            return {SendStatus::kOk, answer};
        }
        ::close(c.fd);
        // A kept connection the receiver closed without reading the request
        // (it answers one message per connection): send it again on a new one.
        if (c.kept && result == Exchange::kClosedUnanswered) {
            out.sent = 0;
            continue;
        }
        return {StatusOf(result), 0};
    }
}

}  // namespace

SendResult SendCopyData(std::string_view title, uint32_t code, const uint8_t* payload,
                        size_t length, uint32_t sender, int timeoutMs) {
    if (length > kCopyDataMaxPayload)
        return {SendStatus::kFailed, 0};
    CopyDataServer* titled = nullptr;
    const std::vector<CopyDataServer*> own = ServersOwnedByThisThread(title, &titled);
    if (titled)
        return {SendStatus::kOk, titled->CallDirect(sender, code, payload, length)};

    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Outgoing out;
    EncodeCopyDataHeader(code, sender, static_cast<uint32_t>(length), out.head);
    out.payload = payload;
    out.length = length;
    return SendOutgoing(title, out, deadline, own);
}

SendStatus PostCopyData(std::string_view title, uint32_t code, const uint8_t* payload,
                        size_t length, uint32_t sender, int timeoutMs) {
    if (length > kCopyDataMaxPayload)
        return SendStatus::kFailed;
    CopyDataServer* titled = nullptr;
    const std::vector<CopyDataServer*> own = ServersOwnedByThisThread(title, &titled);
    if (titled) {
        titled->CallDirect(sender, code, payload, length);
        return SendStatus::kOk;
    }
    if (IsLockStep(title))
        return SendCopyData(title, code, payload, length, sender, timeoutMs).status;

    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Connection c = TakeKeptConnection(title);
    if (c.fd < 0) {
        SendStatus status;
        std::optional<Connection> fresh = Connect(title, deadline, &status);
        if (!fresh)
            return status;
        c = std::move(*fresh);
    }
    c.unanswered.push_back(EncodeCopyDataRequest(code, sender, payload, length));
    // Posted requests go out several at a time, so that the receiver wakes
    // once for many, and no more than kCopyDataPostedMax wait for answers.
    Exchange e = Exchange::kOk;
    if (c.unanswered.size() - c.written >= kCopyDataPostBatch)
        e = WriteAndCollect(c, Answers::kArrived, deadline, own);
    while (e == Exchange::kOk && c.unanswered.size() > kCopyDataPostedMax)
        e = WriteAndCollect(c, Answers::kOne, deadline, own);
    if (e == Exchange::kTimeout) {
        // A receiver that is behind keeps its connection and what it has not
        // answered yet, so that it can catch up, and the poster can tell when
        // it has (CopyDataUnanswered). What was never written beyond the
        // limit is let go: this request, and any the caller posts meanwhile.
        while (c.unanswered.size() >
               std::max(c.written + (c.writtenBytes > 0 ? 1 : 0), kCopyDataPostedMax))
            c.unanswered.pop_back();
        KeepConnection(title, std::move(c));
        return SendStatus::kTimeout;
    }
    return Conclude(title, std::move(c), e, deadline, own);
}

size_t CopyDataUnanswered(std::string_view title) {
    Connection c = TakeKeptConnection(title);
    if (c.fd < 0)
        return 0;
    if (c.unanswered.empty()) {
        KeepConnection(title, std::move(c));
        return 0;
    }
    const std::vector<CopyDataServer*> own;
    const Exchange e = WriteAndCollect(c, Answers::kArrived, Clock::now(), own);
    if (e != Exchange::kOk && e != Exchange::kTimeout) {
        // Closed or broken: nothing of it will be answered any more.
        ::close(c.fd);
        return 0;
    }
    const size_t left = c.unanswered.size();
    KeepConnection(title, std::move(c));
    return left;
}

SendStatus FlushCopyDataTo(std::string_view title, int timeoutMs) {
    CopyDataServer* titled = nullptr;
    const std::vector<CopyDataServer*> own = ServersOwnedByThisThread({}, &titled);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Connection c = TakeKeptConnection(title);
    if (c.fd < 0)
        return SendStatus::kOk;
    if (c.unanswered.empty()) {
        KeepConnection(title, std::move(c));
        return SendStatus::kOk;
    }
    const Exchange e = WriteAndCollect(c, Answers::kAll, deadline, own);
    if (e == Exchange::kTimeout) {
        KeepConnection(title, std::move(c));
        return SendStatus::kTimeout;
    }
    return Conclude(title, std::move(c), e, deadline, own);
}

SendStatus FlushCopyData(int timeoutMs) {
    CopyDataServer* titled = nullptr;
    const std::vector<CopyDataServer*> own = ServersOwnedByThisThread({}, &titled);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    SendStatus worst = SendStatus::kOk;
    while (auto taken = TakeUnansweredConnection()) {
        const SendStatus s = Settle(taken->first, std::move(taken->second), deadline, own);
        if (s != SendStatus::kOk)
            worst = s;
    }
    return worst;
}

void CloseCopyDataConnections() {
    CloseKeptConnections();
}

bool CopyDataWindowExists(std::string_view title) {
    if (IsRegistered(title))
        return true;
    BusAddress a;
    if (!MakeAddress(title, &a))
        return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool exists;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a.addr), a.length) == 0)
        exists = BusPeerIsTrusted(fd);
    else if (errno == EAGAIN)  // a full backlog: the socket file's owner bound it
        exists = IsTrustedBusUid(BusSocketOwner(a.path).value_or(uid_t(-1)));
    else
        exists = false;
    ::close(fd);
    return exists;
}

const char* SendStatusText(SendStatus status) {
    switch (status) {
        case SendStatus::kOk:
            return "ok";
        case SendStatus::kNoWindow:
            return "no window with that title";
        case SendStatus::kTimeout:
            return "no answer in time";
        case SendStatus::kFailed:
            return "refused or failed";
        case SendStatus::kForeign:
            return "the title is held by another user's program";
        case SendStatus::kNoBus:
            return "this user's folder of local names is refused";
    }
    return "?";
}

}  // namespace kelmora::platform
