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

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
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

// Reads what a connection has now, without blocking: first the 16 header
// bytes, then exactly the announced payload, straight into place. Never reads
// past the request.
PumpResult Pump(CopyDataServer::Partial& c) {
    for (;;) {
        uint8_t* dst;
        size_t want;
        if (!c.haveHeader) {
            dst = c.head + c.headGot;
            want = kCopyDataHeaderSize - c.headGot;
        } else {
            dst = c.payload.data() + c.payloadGot;
            want = c.payload.size() - c.payloadGot;
        }
        if (want == 0)
            return PumpResult::kComplete;
        ssize_t r = ::read(c.fd, dst, want);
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
        c.headGot += static_cast<size_t>(r);
        auto st = DecodeCopyDataHeader(c.head, c.headGot, &c.header);
        if (st == HeaderStatus::kBadMagic || st == HeaderStatus::kTooLong)
            return PumpResult::kRefused;
        if (st == HeaderStatus::kOk) {
            c.haveHeader = true;
            c.payload.resize(c.header.length);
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

void CopyDataServer::ServePending() {
    // Which kept connections have a request (or their sender's close). They
    // are marked busy before any handler runs, so a nested call (a handler
    // that sends) leaves them alone.
    epoll_event events[kMaxKeptConnections + 2];
    const int n = ::epoll_wait(notifyFd_, events, int(std::size(events)), 0);
    std::vector<int> ready;
    bool accept = false;
    for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == listenFd_) {
            accept = true;
        } else if (fd == readyFd_) {
            DrainEventFd(readyFd_);
        } else if (std::find(busy_.begin(), busy_.end(), fd) == busy_.end()) {
            busy_.push_back(fd);
            ready.push_back(fd);
        }
    }
    auto fresh = [](int fd) {
        Partial c;
        c.fd = fd;
        c.deadline = Clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
        return c;
    };
    for (int fd : ready) {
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

// Connections this process keeps to other windows, by title, for their next
// message. A connection is taken out while a send uses it, so two threads
// never share one.
constexpr size_t kKeptPerTitle = 2;
constexpr size_t kKeptTotal = 32;
std::mutex g_keptMutex;
std::multimap<std::string, int, std::less<>> g_keptConnections;

// A kept connection to `title` that the receiver has not closed, or -1.
int TakeKeptConnection(std::string_view title) {
    for (;;) {
        int fd = -1;
        {
            std::lock_guard lock(g_keptMutex);
            auto it = g_keptConnections.find(title);
            if (it == g_keptConnections.end())
                return -1;
            fd = it->second;
            g_keptConnections.erase(it);
        }
        // Between messages nothing may arrive: readable means the receiver
        // closed it (one message per connection) or broke the protocol.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) == 0)
            return fd;
        ::close(fd);
    }
}

void KeepConnection(std::string_view title, int fd) {
    {
        std::lock_guard lock(g_keptMutex);
        if (g_keptConnections.size() < kKeptTotal &&
            g_keptConnections.count(title) < kKeptPerTitle) {
            g_keptConnections.emplace(std::string(title), fd);
            return;
        }
    }
    ::close(fd);
}

enum class Exchange { kOk, kClosedUnanswered, kTimeout, kFailed };

// Sends `request` on `fd` and reads the answer, serving the calling thread's
// own windows while it waits.
Exchange ExchangeOn(int fd, const std::vector<uint8_t>& request, Clock::time_point deadline,
                    int64_t* result) {
    size_t sent = 0;
    // Most requests fit the socket buffer: send before the first poll.
    {
        ssize_t w = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        if (w > 0)
            sent = static_cast<size_t>(w);
        else if (w < 0 && (errno == EPIPE || errno == ECONNRESET))
            return Exchange::kClosedUnanswered;
        else if (w < 0 && errno != EAGAIN && errno != EINTR)
            return Exchange::kFailed;
    }
    uint8_t answer[kCopyDataAnswerSize];
    size_t got = 0;
    std::vector<CopyDataServer*> own = ServersOwnedByThisThread();
    std::vector<pollfd> fds;
    while (got < sizeof answer) {
        fds.clear();
        fds.push_back({fd, static_cast<short>(sent < request.size() ? POLLOUT : POLLIN), 0});
        for (auto* s : own)
            fds.push_back({s->NotifyFd(), POLLIN, 0});
        int left = RemainingMs(deadline);
        if (left == 0)
            return Exchange::kTimeout;
        int n = ::poll(fds.data(), fds.size(), left);
        if (n < 0 && errno != EINTR)
            return Exchange::kFailed;
        for (size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents & POLLIN)
                own[i - 1]->ServePending();
        if (!fds[0].revents)
            continue;
        if (sent < request.size()) {
            ssize_t w = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (w < 0) {
                if (errno == EAGAIN || errno == EINTR)
                    continue;
                return errno == EPIPE || errno == ECONNRESET ? Exchange::kClosedUnanswered
                                                             : Exchange::kFailed;
            }
            sent += static_cast<size_t>(w);
        } else {
            ssize_t r = ::read(fd, answer + got, sizeof answer - got);
            if (r == 0 || (r < 0 && errno == ECONNRESET))
                return got == 0 ? Exchange::kClosedUnanswered : Exchange::kFailed;
            if (r < 0) {
                if (errno == EAGAIN || errno == EINTR)
                    continue;
                return Exchange::kFailed;
            }
            got += static_cast<size_t>(r);
        }
    }
    *result = DecodeCopyDataAnswer(answer);
    return Exchange::kOk;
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

    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Encoded before connecting: the receiver wakes on the connection, and a
    // request that is already there when it accepts is served at once instead
    // of taking the detour through its I/O thread.
    std::vector<uint8_t> request = EncodeCopyDataRequest(code, sender, payload, length);
    sockaddr_un addr;
    const socklen_t alen = *MakeAddress(title, &addr);
    for (;;) {
        int fd = TakeKeptConnection(title);
        const bool kept = fd >= 0;
        if (!kept) {
            fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return {SendStatus::kFailed, 0};
            for (;;) {
                if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), alen) == 0)
                    break;
                const int e = errno;
                // A full backlog: the window exists but is busy accepting; try again shortly.
                if (e == EAGAIN || e == EINTR) {
                    if (RemainingMs(deadline) > 0) {
                        ::usleep(1000);
                        continue;
                    }
                }
                ::close(fd);
                if (e == ECONNREFUSED || e == ENOENT)
                    return {SendStatus::kNoWindow, 0};
                return {e == EAGAIN || e == EINTR ? SendStatus::kTimeout : SendStatus::kFailed, 0};
            }
        }
        int64_t answer = 0;
        const Exchange result = ExchangeOn(fd, request, deadline, &answer);
        if (result == Exchange::kOk) {
            KeepConnection(title, fd);
            return {SendStatus::kOk, answer};
        }
        ::close(fd);
        // A kept connection the receiver closed without reading the request
        // (it answers one message per connection): send it again on a new one.
        if (kept && result == Exchange::kClosedUnanswered)
            continue;
        return {result == Exchange::kTimeout ? SendStatus::kTimeout : SendStatus::kFailed, 0};
    }
}

void CloseCopyDataConnections() {
    std::lock_guard lock(g_keptMutex);
    for (auto& [title, fd] : g_keptConnections)
        ::close(fd);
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
