#include "platform/copydata_bus.h"

#include "platform/abstract_name.h"
#include "platform/copydata_message.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelmora::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::optional<socklen_t> MakeAddress(std::string_view title, sockaddr_un* addr) {
    return AbstractAddress(CopyDataSocketName(title), addr);
}

int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Servers of this process, so that a send to an own window can call it
// directly and a waiting sender can serve its own windows.
std::mutex g_registryMutex;
std::map<std::string, CopyDataServer*, std::less<>> g_registry;

std::vector<CopyDataServer*> ServersOwnedByThisThread() {
    std::lock_guard lock(g_registryMutex);
    std::vector<CopyDataServer*> out;
    for (auto& [title, server] : g_registry)
        if (server->ownerThread() == std::this_thread::get_id())
            out.push_back(server);
    return out;
}

bool PeerAllowed(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    // The peer's effective user id at connect time: root, or the user this
    // receiver acts as.
    return cred.uid == 0 || cred.uid == ::geteuid();
}

void DrainEventFd(int fd) {
    uint64_t v;  // one read resets the counter
    (void)!::read(fd, &v, sizeof v);
}

}  // namespace

namespace {

enum class PumpResult { kComplete, kIncomplete, kProbe, kRefused };

// Reads what a connection has now, without blocking. Until the header is
// whole, one read takes the header and what follows of the payload (a small
// request arrives in one call); then exactly the rest of the payload. A
// sender waits for each answer before its next request, so bytes beyond the
// request break the protocol and the connection is refused.
PumpResult Pump(CopyDataServer::Partial& c) {
    for (;;) {
        ssize_t r;
        uint8_t ahead[2048];
        if (!c.haveHeader) {
            iovec iov[2] = {{c.head + c.headGot, kCopyDataHeaderSize - c.headGot},
                            {ahead, sizeof ahead}};
            r = ::readv(c.fd, iov, 2);
        } else {
            const size_t want = c.payload.size() - c.payloadGot;
            if (want == 0)
                return PumpResult::kComplete;
            r = ::read(c.fd, c.payload.data() + c.payloadGot, want);
        }
        if (r == 0 && c.headGot == 0)
            return PumpResult::kProbe;  // connected and closed: CopyDataWindowExists
        if (r == 0)
            return PumpResult::kRefused;  // closed before the request was complete
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN ? PumpResult::kIncomplete : PumpResult::kRefused;
        }
        if (c.haveHeader) {
            c.payloadGot += static_cast<size_t>(r);
            continue;
        }
        const size_t headPart = std::min(static_cast<size_t>(r), kCopyDataHeaderSize - c.headGot);
        const size_t beyond = static_cast<size_t>(r) - headPart;
        c.headGot += headPart;
        auto st = DecodeCopyDataHeader(c.head, c.headGot, &c.header);
        if (st == HeaderStatus::kBadMagic || st == HeaderStatus::kTooLong)
            return PumpResult::kRefused;
        if (st == HeaderStatus::kOk) {
            if (beyond > c.header.length)
                return PumpResult::kRefused;
            c.haveHeader = true;
            c.payload.resize(c.header.length);
            if (beyond)
                std::memcpy(c.payload.data(), ahead, beyond);
            c.payloadGot = beyond;
        }
    }
}

}  // namespace

std::unique_ptr<CopyDataServer> CopyDataServer::Listen(const std::string& title,
                                                       CopyDataHandler handler, int* error) {
    auto fail = [error](int e) {
        if (error)
            *error = e;
        return std::unique_ptr<CopyDataServer>();
    };
    sockaddr_un addr;
    const std::optional<socklen_t> len = MakeAddress(title, &addr);
    if (!len)
        return fail(ENAMETOOLONG);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(errno);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), *len) != 0 || ::listen(fd, 64) != 0) {
        int e = errno;
        ::close(fd);
        return fail(e);
    }
    std::unique_ptr<CopyDataServer> s(new CopyDataServer());
    s->title_ = title;
    static std::atomic<uint32_t> counter{0};
    s->id_ = (static_cast<uint32_t>(::getpid()) << 8) | (++counter & 0xFF);
    s->handler_ = std::move(handler);
    s->owner_ = std::this_thread::get_id();
    s->listenFd_ = fd;
    s->readyFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    s->handoffFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    s->stopFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    s->notifyFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (s->readyFd_ < 0 || s->handoffFd_ < 0 || s->stopFd_ < 0 || s->notifyFd_ < 0)
        return fail(errno);  // the destructor closes what was opened
    // The owner thread waits on one descriptor for new connections and for
    // requests that the I/O thread completed.
    for (int watched : {s->listenFd_, s->readyFd_}) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = watched;
        if (::epoll_ctl(s->notifyFd_, EPOLL_CTL_ADD, watched, &ev) != 0)
            return fail(errno);
    }
    {
        std::lock_guard lock(g_registryMutex);
        g_registry[title] = s.get();
    }
    s->io_ = std::thread([p = s.get()] { p->IoLoop(); });
    if (error)
        *error = 0;
    return s;
}

CopyDataServer::~CopyDataServer() {
    {
        std::lock_guard lock(g_registryMutex);
        auto it = g_registry.find(title_);
        if (it != g_registry.end() && it->second == this)
            g_registry.erase(it);
    }
    if (io_.joinable()) {
        uint64_t one = 1;
        (void)!::write(stopFd_, &one, sizeof one);
        io_.join();
    }
    for (auto& p : queue_)
        ::close(p.fd);
    for (auto& p : handoff_)
        ::close(p.fd);
    for (int fd : kept_)
        ::close(fd);
    for (int fd : {listenFd_, notifyFd_, readyFd_, handoffFd_, stopFd_})
        if (fd >= 0)
            ::close(fd);
}

uint64_t CopyDataServer::refusedCount() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

void CopyDataServer::Refuse(int fd) {
    ::close(fd);
    std::lock_guard lock(mutex_);
    ++refused_;
}

void CopyDataServer::Answer(const Partial& request) {
    int64_t answer = CallDirect(request.header.sender, request.header.code, request.payload.data(),
                                request.payload.size());
    uint8_t out[kCopyDataAnswerSize];
    EncodeCopyDataAnswer(answer, out);
    // Eight bytes always fit: a sender reads each answer before it sends the
    // next request, so the send buffer is empty.
    if (::send(request.fd, out, sizeof out, MSG_DONTWAIT | MSG_NOSIGNAL) != ssize_t(sizeof out) ||
        !Keep(request.fd)) {
        Forget(request.fd);
        ::close(request.fd);
    }
}

// Watches an answered connection for its next request (it may be watched
// already: kept connections stay in the set between their requests).
bool CopyDataServer::Keep(int fd) {
    if (std::find(kept_.begin(), kept_.end(), fd) != kept_.end())
        return true;
    if (kept_.size() >= kMaxKeptConnections)
        return false;  // the sender reconnects for its next message
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (::epoll_ctl(notifyFd_, EPOLL_CTL_ADD, fd, &ev) != 0)
        return false;
    kept_.push_back(fd);
    return true;
}

void CopyDataServer::Forget(int fd) {
    auto it = std::find(kept_.begin(), kept_.end(), fd);
    if (it == kept_.end())
        return;
    ::epoll_ctl(notifyFd_, EPOLL_CTL_DEL, fd, nullptr);
    kept_.erase(it);
}

void CopyDataServer::Serve(Partial c) {
    switch (Pump(c)) {
        case PumpResult::kComplete:
            Answer(c);
            break;
        case PumpResult::kProbe:
            Forget(c.fd);
            ::close(c.fd);  // a probe, or a sender closing a kept connection
            break;
        case PumpResult::kRefused:
            Forget(c.fd);
            Refuse(c.fd);
            break;
        case PumpResult::kIncomplete: {
            Forget(c.fd);  // the I/O thread's until the request is whole
            {
                std::lock_guard lock(mutex_);
                handoff_.push_back(std::move(c));
            }
            uint64_t one = 1;
            (void)!::write(handoffFd_, &one, sizeof one);
            break;
        }
    }
}

void CopyDataServer::IoLoop() {
    // Connections whose request had not fully arrived when the owner thread
    // accepted them; completed ones go back to the owner through `queue_`.
    std::vector<Partial> conns;
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({stopFd_, POLLIN, 0});
        fds.push_back({handoffFd_, POLLIN, 0});
        int timeout = -1;
        for (auto& c : conns) {
            fds.push_back({c.fd, POLLIN, 0});
            int left = RemainingMs(c.deadline);
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
        int n = ::poll(fds.data(), fds.size(), timeout);
        if (n < 0 && errno != EINTR)
            break;
        if (fds[0].revents)
            break;
        const size_t polled = conns.size();
        if (fds[1].revents & POLLIN) {
            DrainEventFd(handoffFd_);
            std::lock_guard lock(mutex_);
            for (auto& p : handoff_)
                conns.push_back(std::move(p));
            handoff_.clear();
        }
        for (size_t i = 0; i < conns.size(); ++i) {
            Partial& c = conns[i];
            // Handed-off connections are read at once.
            short rev = i < polled ? fds[2 + i].revents : short(POLLIN);
            if (rev) {
                switch (Pump(c)) {
                    case PumpResult::kComplete: {
                        {
                            std::lock_guard lock(mutex_);
                            queue_.push_back(std::move(c));
                        }
                        uint64_t one = 1;
                        (void)!::write(readyFd_, &one, sizeof one);
                        c.fd = -1;  // now the owner thread's
                        continue;
                    }
                    case PumpResult::kProbe:
                        ::close(c.fd);
                        c.fd = -1;
                        continue;
                    case PumpResult::kRefused:
                        Refuse(c.fd);
                        c.fd = -1;
                        continue;
                    case PumpResult::kIncomplete:
                        break;
                }
            }
            if (Clock::now() >= c.deadline) {
                Refuse(c.fd);  // a silent or slow peer
                c.fd = -1;
            }
        }
        conns.erase(
            std::remove_if(conns.begin(), conns.end(), [](const Partial& c) { return c.fd < 0; }),
            conns.end());
    }
    for (auto& c : conns)
        ::close(c.fd);
}

void CopyDataServer::ServePending(int waitMs) {
    // Which kept connections have a request (or their sender's close). They
    // are marked busy before any handler runs, so a nested call (a handler
    // that sends) leaves them alone.
    epoll_event events[kMaxKeptConnections + 2];
    const int n = ::epoll_wait(notifyFd_, events, int(std::size(events)), waitMs);
    int ready[std::size(events)];
    size_t readyCount = 0;
    bool accept = false;
    for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == listenFd_) {
            accept = true;
        } else if (fd == readyFd_) {
            DrainEventFd(readyFd_);
        } else if (std::find(busy_.begin(), busy_.end(), fd) == busy_.end()) {
            busy_.push_back(fd);
            ready[readyCount++] = fd;
        }
    }
    auto fresh = [](int fd) {
        Partial c;
        c.fd = fd;
        c.deadline = Clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
        return c;
    };
    for (size_t i = 0; i < readyCount; ++i) {
        const int fd = ready[i];
        Serve(fresh(fd));
        busy_.erase(std::find(busy_.begin(), busy_.end(), fd));
    }
    // New connections: the request of a local peer has usually arrived whole
    // by now and is served at once; anything less goes to the I/O thread, so
    // the window thread never waits for a peer. Bounded per call, so a flood
    // of connections cannot hold the window thread.
    for (int i = 0; accept && i < 64; ++i) {
        int cfd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (cfd < 0)
            break;
        if (!PeerAllowed(cfd)) {
            Refuse(cfd);  // closed without reading
            continue;
        }
        Serve(fresh(cfd));
    }
    for (;;) {
        Partial p;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty())
                return;
            p = std::move(queue_.front());
            queue_.pop_front();
        }
        Answer(p);
    }
}

int64_t CopyDataServer::CallDirect(uint32_t sender, uint32_t code, const uint8_t* payload,
                                   size_t length) {
    return handler_ ? handler_(sender, code, payload, length) : 0;
}

namespace {

static_assert(kCopyDataTitleMax + kCopyDataSocketPrefix.size() == kAbstractNameMax);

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

// A new connection to `addr`, made blocking once connected (its time-outs are
// set by the first exchange). Connecting does not block, so a missing window
// costs three calls; a full backlog (the window exists but is busy accepting)
// is waited out until the deadline.
std::optional<Connection> Connect(const sockaddr_un& addr, socklen_t alen,
                                  Clock::time_point deadline, SendStatus* status) {
    Connection c;
    c.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) {
        *status = SendStatus::kFailed;
        return std::nullopt;
    }
    for (;;) {
        if (::connect(c.fd, reinterpret_cast<const sockaddr*>(&addr), alen) == 0) {
            const int flags = ::fcntl(c.fd, F_GETFL);
            if (flags >= 0 && ::fcntl(c.fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
                return c;
            *status = SendStatus::kFailed;
            break;
        }
        const int e = errno;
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
    {
        CopyDataServer* own = nullptr;
        {
            std::lock_guard lock(g_registryMutex);
            auto it = g_registry.find(title);
            if (it != g_registry.end() && it->second->ownerThread() == std::this_thread::get_id())
                own = it->second;
        }
        if (own)
            return {SendStatus::kOk, own->CallDirect(sender, code, payload, length)};
    }

    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::vector<CopyDataServer*> own = ServersOwnedByThisThread();
    Outgoing out;
    EncodeCopyDataHeader(code, sender, static_cast<uint32_t>(length), out.head);
    out.payload = payload;
    out.length = length;
    sockaddr_un addr;
    const socklen_t alen = *MakeAddress(title, &addr);
    for (;;) {
        Connection c = TakeKeptConnection(title);
        if (c.fd < 0) {
            SendStatus status;
            std::optional<Connection> fresh = Connect(addr, alen, deadline, &status);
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
    {
        std::lock_guard lock(g_registryMutex);
        if (g_registry.count(title))
            return true;
    }
    sockaddr_un addr;
    const std::optional<socklen_t> alen = MakeAddress(title, &addr);
    if (!alen)
        return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool exists = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), *alen) == 0 || errno == EAGAIN;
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
            return "window title longer than 92 bytes";
    }
    return "?";
}

}  // namespace kelmora::platform
