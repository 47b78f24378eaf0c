// The receiving half of the copy-data bus: a window's listening socket, its
// I/O thread for slow peers, and the serving of requests on the owner thread.
#include "platform/copydata_bus.h"

#include "platform/bus_folder.h"
#include "platform/copydata_message.h"
#include "platform/copydata_registry.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelmora::platform {
namespace {

using copydata_detail::Clock;
using copydata_detail::RemainingMs;

void DrainEventFd(int fd) {
    uint64_t v;  // one read resets the counter
    (void)!::read(fd, &v, sizeof v);
}

}  // namespace

namespace {

enum class FeedResult { kNeedMore, kComplete, kRefused };

// Moves bytes read from a connection into the request being assembled, as
// far as it takes them; *used tells how many it took.
FeedResult Feed(CopyDataServer::Partial& c, const uint8_t* data, size_t size, size_t* used) {
    *used = 0;
    if (!c.haveHeader) {
        const size_t take = std::min(size, kCopyDataHeaderSize - c.headGot);
        std::memcpy(c.head + c.headGot, data, take);
        c.headGot += take;
        *used = take;
        switch (DecodeCopyDataHeader(c.head, c.headGot, &c.header)) {
            case HeaderStatus::kBadMagic:
            case HeaderStatus::kTooLong:
                return FeedResult::kRefused;
            case HeaderStatus::kNeedMore:
                return FeedResult::kNeedMore;
            case HeaderStatus::kOk:
                break;
        }
        c.haveHeader = true;
        c.payload.resize(c.header.length);
        c.payloadGot = 0;
    }
    const size_t take = std::min(size - *used, c.payload.size() - c.payloadGot);
    if (take > 0)
        std::memcpy(c.payload.data() + c.payloadGot, data + *used, take);
    c.payloadGot += take;
    *used += take;
    return c.payloadGot == c.payload.size() ? FeedResult::kComplete : FeedResult::kNeedMore;
}

enum class PumpResult { kComplete, kIncomplete, kProbe, kRefused };

// Reads what a connection has now of one request, without blocking. Nothing
// beyond the request is read, so the sender's next requests (a sender may
// send several before it reads their answers) stay in the socket.
PumpResult Pump(CopyDataServer::Partial& c) {
    uint8_t buf[4096];
    for (;;) {
        const size_t want =
            c.haveHeader ? c.payload.size() - c.payloadGot : kCopyDataHeaderSize - c.headGot;
        if (c.haveHeader && want == 0)
            return PumpResult::kComplete;
        const ssize_t r = ::read(c.fd, buf, std::min(want, sizeof buf));
        if (r == 0 && c.headGot == 0)
            return PumpResult::kProbe;  // connected and closed: CopyDataWindowExists
        if (r == 0)
            return PumpResult::kRefused;  // closed before the request was complete
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN ? PumpResult::kIncomplete : PumpResult::kRefused;
        }
        size_t used;
        switch (Feed(c, buf, size_t(r), &used)) {
            case FeedResult::kRefused:
                return PumpResult::kRefused;
            case FeedResult::kComplete:
                return PumpResult::kComplete;
            case FeedResult::kNeedMore:
                break;
        }
    }
}

// A request about to be read from `fd`, with the time its peer has to send it.
CopyDataServer::Partial FreshRequest(int fd) {
    CopyDataServer::Partial c;
    c.fd = fd;
    c.deadline = Clock::now() + std::chrono::milliseconds(CopyDataServer::kRequestTimeoutMs);
    return c;
}

}  // namespace

std::unique_ptr<CopyDataServer> CopyDataServer::Listen(const std::string& title,
                                                       CopyDataHandler handler, int* error) {
    auto fail = [error](int e) {
        if (error)
            *error = e;
        return std::unique_ptr<CopyDataServer>();
    };
    int e = 0;
    std::optional<BusName> name = BusName::Claim(WindowSocketFileName(title), &e, 64);
    if (!name)
        return fail(e);
    std::unique_ptr<CopyDataServer> s(new CopyDataServer());
    s->title_ = title;
    static std::atomic<uint32_t> counter{0};
    s->id_ = (static_cast<uint32_t>(::getpid()) << 8) | (++counter & 0xFF);
    s->handler_ = std::move(handler);
    s->owner_ = std::this_thread::get_id();
    s->listenFd_ = name->fd();
    s->listener_ = std::move(name);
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
    copydata_detail::Register(title, s.get());
    s->io_ = std::thread([p = s.get()] { p->IoLoop(); });
    if (error)
        *error = 0;
    return s;
}

CopyDataServer::~CopyDataServer() {
    copydata_detail::Unregister(title_, this);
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
    for (int fd : {notifyFd_, readyFd_, handoffFd_, stopFd_})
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
    // Eight bytes fit unless the sender has let a great many answers pile up
    // unread; such a sender is closed rather than waited for.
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

void CopyDataServer::Serve(int fd) {
    // The connection stays busy while its requests are served, so a handler
    // that sends (and so serves nested requests) leaves its next ones alone.
    const bool wasBusy = std::find(busy_.begin(), busy_.end(), fd) != busy_.end();
    if (!wasBusy)
        busy_.push_back(fd);
    // Requests a sender sent one after the other are read in one go and
    // their answers sent in one go. What one read brings is bounded, so a
    // flood from one peer cannot hold the window thread: the rest waits for
    // the next call (the socket stays readable).
    const std::unique_ptr<uint8_t[]> in(new uint8_t[kReadAhead]);
    std::vector<uint8_t> answers;
    Partial c = FreshRequest(fd);
    enum class End { kKept, kClose, kRefuse, kHandOff } end = End::kKept;
    ssize_t r;
    do {
        r = ::read(fd, in.get(), kReadAhead);
    } while (r < 0 && errno == EINTR);
    if (r == 0) {
        end = End::kClose;  // a probe, or a sender closing a kept connection
    } else if (r < 0) {
        // Nothing there: a new connection's request is on its way; a kept
        // connection just waits for its next one.
        const bool kept = std::find(kept_.begin(), kept_.end(), fd) != kept_.end();
        end = errno != EAGAIN ? End::kRefuse : kept ? End::kKept : End::kHandOff;
    } else {
        size_t at = 0;
        while (at < size_t(r)) {
            size_t used = 0;
            const FeedResult f = Feed(c, in.get() + at, size_t(r) - at, &used);
            at += used;
            if (f == FeedResult::kRefused) {
                end = End::kRefuse;
                break;
            }
            if (f == FeedResult::kNeedMore)
                break;
            const int64_t answer =
                CallDirect(c.header.sender, c.header.code, c.payload.data(), c.payload.size());
            answers.resize(answers.size() + kCopyDataAnswerSize);
            EncodeCopyDataAnswer(answer, answers.data() + answers.size() - kCopyDataAnswerSize);
            c = FreshRequest(fd);
        }
        if (end == End::kKept && c.headGot > 0)
            end = End::kHandOff;  // the rest of a request is on its way
    }
    // The answers fit the socket buffer unless the sender lets a great many
    // pile up unread; such a sender is closed rather than waited for.
    if (!answers.empty() && ::send(fd, answers.data(), answers.size(),
                                   MSG_DONTWAIT | MSG_NOSIGNAL) != ssize_t(answers.size()))
        end = End::kClose;
    if (end == End::kKept && !Keep(fd))
        end = End::kClose;  // the sender reconnects for its next message
    switch (end) {
        case End::kKept:
            break;
        case End::kClose:
            Forget(fd);
            ::close(fd);
            break;
        case End::kRefuse:
            Forget(fd);
            Refuse(fd);
            break;
        case End::kHandOff: {
            Forget(fd);  // the I/O thread's until the request is whole
            {
                std::lock_guard lock(mutex_);
                handoff_.push_back(std::move(c));
            }
            uint64_t one = 1;
            (void)!::write(handoffFd_, &one, sizeof one);
            break;
        }
    }
    if (!wasBusy)
        busy_.erase(std::find(busy_.begin(), busy_.end(), fd));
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
    if (!ServeArrived(waitMs))
        return;
    const auto start = Clock::now();
    auto until = start + copydata_detail::kLookBeforeSleep;
    for (;;) {
        const auto now = Clock::now();
        if (now >= until || now - start >= copydata_detail::kServeBurstMax)
            return;
        ::sched_yield();
        if (ServeArrived(0))
            until = Clock::now() + copydata_detail::kLookBeforeSleep;
    }
}

bool CopyDataServer::ServeArrived(int waitMs) {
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
    // Busy connections (served further up this thread's stack) do not count.
    bool served = readyCount > 0 || accept;
    for (size_t i = 0; i < readyCount; ++i) {
        const int fd = ready[i];
        Serve(fd);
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
        if (!BusPeerIsTrusted(cfd)) {
            if (peerRefused_) {
                ucred cred{};
                socklen_t len = sizeof cred;
                ::getsockopt(cfd, SOL_SOCKET, SO_PEERCRED, &cred, &len);
                peerRefused_(cred.uid, cred.pid);
            }
            Refuse(cfd);  // closed without reading
            continue;
        }
        Serve(cfd);
    }
    for (;;) {
        Partial p;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty())
                return served;
            p = std::move(queue_.front());
            queue_.pop_front();
        }
        served = true;
        Answer(p);
    }
}

int64_t CopyDataServer::CallDirect(uint32_t sender, uint32_t code, const uint8_t* payload,
                                   size_t length) {
    return handler_ ? handler_(sender, code, payload, length) : 0;
}

}  // namespace kelmora::platform
