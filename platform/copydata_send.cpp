// The sending half of the copy-data bus: SendCopyData with the connections
// this process keeps to other windows, and the window lookup by title.
#include "platform/copydata_bus.h"

#include "platform/abstract_name.h"
#include "platform/copydata_message.h"
#include "platform/copydata_registry.h"
#include "platform/unix_listener_owner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelmora::platform {

using namespace copydata_detail;

namespace {

static_assert(kCopyDataTitleMax + kUserNamePrefixMax + kCopyDataWindowPrefix.size() ==
              kAbstractNameMax);

// Connections this process keeps to other windows for their next message. A
// connection is taken out while a send uses it, so two threads never share
// one. Slots are reused, so a steady stream of messages allocates nothing.
constexpr size_t kKeptPerTitle = 2;
constexpr size_t kKeptTotal = 32;
struct KeptConnection {
    std::string title;
    int fd = -1;         // -1: free slot
    int timeoutMs = -1;  // the socket's send and receive time-outs
};
std::mutex g_keptMutex;
std::vector<KeptConnection> g_keptConnections;

// The sender's connections are blocking sockets with time-outs, so a thread
// that serves no window of its own waits for the answer in one receive; the
// threads that must serve their own windows meanwhile poll and pass
// MSG_DONTWAIT instead.
struct Connection {
    int fd = -1;
    int timeoutMs = -1;
    bool kept = false;
};

Connection TakeKeptConnection(std::string_view title) {
    // No check for a close here: a receiver that closed the connection fails
    // the send (EPIPE) or the answer (end of stream), and the message goes out
    // again on a new connection.
    std::lock_guard lock(g_keptMutex);
    for (auto& k : g_keptConnections)
        if (k.fd >= 0 && k.title == title) {
            Connection c{k.fd, k.timeoutMs, true};
            k.fd = -1;
            return c;
        }
    return {};
}

void KeepConnection(std::string_view title, const Connection& c) {
    {
        std::lock_guard lock(g_keptMutex);
        size_t total = 0, forTitle = 0;
        KeptConnection* freeSlot = nullptr;
        for (auto& k : g_keptConnections) {
            if (k.fd >= 0) {
                ++total;
                forTitle += k.title == title;
            } else if (!freeSlot || (k.title == title && freeSlot->title != title)) {
                freeSlot = &k;
            }
        }
        if (total < kKeptTotal && forTitle < kKeptPerTitle) {
            if (!freeSlot)
                freeSlot = &g_keptConnections.emplace_back();
            if (freeSlot->title != title)
                freeSlot->title.assign(title);
            freeSlot->fd = c.fd;
            freeSlot->timeoutMs = c.timeoutMs;
            return;
        }
    }
    ::close(c.fd);
}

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
    while (got < sizeof answer) {
        if (auto end = ReceiveSome(c.fd, answer, &got, 0))
            return *end;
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

// The exchange of a thread that owns windows: it serves their requests while
// it waits for the answer.
Exchange ExchangeServing(const Connection& c, Outgoing& out, Clock::time_point deadline,
                         const std::vector<CopyDataServer*>& own, int64_t* result) {
    // Most requests fit the socket buffer: send before the first poll.
    if (SendSome(c.fd, out, MSG_DONTWAIT) < 0 && errno != EAGAIN && errno != EINTR)
        return SendError(errno);
    uint8_t answer[kCopyDataAnswerSize];
    size_t got = 0;
    std::vector<pollfd> fds;
    while (got < sizeof answer) {
        fds.clear();
        fds.push_back({c.fd, static_cast<short>(out.done() ? POLLIN : POLLOUT), 0});
        for (auto* s : own)
            fds.push_back({s->NotifyFd(), POLLIN, 0});
        const int left = RemainingMs(deadline);
        if (left == 0)
            return Exchange::kTimeout;
        if (::poll(fds.data(), fds.size(), left) < 0 && errno != EINTR)
            return Exchange::kFailed;
        for (size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents & POLLIN)
                own[i - 1]->ServePending();
        if (!fds[0].revents)
            continue;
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

// A new connection to the window `title`, made blocking once connected (its
// time-outs are set by the first exchange). Connecting does not block, so a
// missing window costs three calls; a full backlog (the window exists but is
// busy accepting) is waited out until the deadline, unless the listener
// belongs to another user. A listener of another user gets nothing: the
// connection is closed before any byte is written.
std::optional<Connection> Connect(std::string_view title, Clock::time_point deadline,
                                  SendStatus* status) {
    sockaddr_un addr;
    const socklen_t alen = *MakeAddress(title, &addr);
    Connection c;
    c.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) {
        *status = SendStatus::kFailed;
        return std::nullopt;
    }
    bool ownerChecked = false;
    for (;;) {
        if (::connect(c.fd, reinterpret_cast<const sockaddr*>(&addr), alen) == 0) {
            if (!PeerIsTrusted(c.fd)) {
                *status = SendStatus::kForeign;
                break;
            }
            const int flags = ::fcntl(c.fd, F_GETFL);
            if (flags >= 0 && ::fcntl(c.fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
                return c;
            *status = SendStatus::kFailed;
            break;
        }
        const int e = errno;
        if (e == EAGAIN && !ownerChecked) {
            // A listener that never accepts fills its backlog; waiting would
            // stall this sender on every message to a squatted name.
            ownerChecked = true;
            const std::optional<uid_t> owner = AbstractListenerOwner(CopyDataSocketName(title));
            if (owner && !IsTrustedUid(*owner)) {
                *status = SendStatus::kForeign;
                break;
            }
        }
        if ((e == EAGAIN || e == EINTR) && RemainingMs(deadline) > 0) {
            ::usleep(1000);
            continue;
        }
        *status = e == ECONNREFUSED || e == ENOENT ? SendStatus::kNoWindow
                  : e == EAGAIN || e == EINTR      ? SendStatus::kTimeout
                                                   : SendStatus::kFailed;
        break;
    }
    ::close(c.fd);
    return std::nullopt;
}

}  // namespace

SendResult SendCopyData(std::string_view title, uint32_t code, const uint8_t* payload,
                        size_t length, uint32_t sender, int timeoutMs) {
    if (title.size() > kCopyDataTitleMax)
        return {SendStatus::kBadTitle, 0};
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
    for (;;) {
        Connection c = TakeKeptConnection(title);
        if (c.fd < 0) {
            SendStatus status;
            std::optional<Connection> fresh = Connect(title, deadline, &status);
            if (!fresh)
                return {status, 0};
            c = *fresh;
        }
        int64_t answer = 0;
        const Exchange result = own.empty() ? ExchangeBlocking(c, out, deadline, &answer)
                                            : ExchangeServing(c, out, deadline, own, &answer);
        if (result == Exchange::kOk) {
            KeepConnection(title, c);
            return {SendStatus::kOk, answer};
        }
        ::close(c.fd);
        // A kept connection the receiver closed without reading the request
        // (it answers one message per connection): send it again on a new one.
        if (c.kept && result == Exchange::kClosedUnanswered) {
            out.sent = 0;
            continue;
        }
        return {result == Exchange::kTimeout ? SendStatus::kTimeout : SendStatus::kFailed, 0};
    }
}

void CloseCopyDataConnections() {
    std::lock_guard lock(g_keptMutex);
    for (auto& k : g_keptConnections)
        if (k.fd >= 0)
            ::close(k.fd);
    g_keptConnections.clear();
}

bool CopyDataWindowExists(std::string_view title) {
    if (IsRegistered(title))
        return true;
    sockaddr_un addr;
    const std::optional<socklen_t> alen = MakeAddress(title, &addr);
    if (!alen)
        return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool exists;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), *alen) == 0)
        exists = PeerIsTrusted(fd);
    else if (errno == EAGAIN)
        exists = IsTrustedUid(AbstractListenerOwner(CopyDataSocketName(title)).value_or(0));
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
        case SendStatus::kBadTitle:
            return "window title longer than 81 bytes";
        case SendStatus::kForeign:
            return "the title is held by another user's program";
    }
    return "?";
}

}  // namespace kelmora::platform
