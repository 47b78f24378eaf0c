#include "platform/copydata_bus.h"

#include "platform/copydata_message.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelmora::platform {
namespace {

using Clock = std::chrono::steady_clock;

socklen_t MakeAddress(std::string_view title, sockaddr_un* addr) {
    std::string name = CopyDataSocketName(title);
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    size_t n = std::min(name.size(), sizeof addr->sun_path - 1);
    std::memcpy(addr->sun_path + 1, name.data(), n);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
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
    return cred.uid == 0 || cred.uid == ::geteuid() || cred.uid == ::getuid();
}

void DrainEventFd(int fd) {
    uint64_t v;
    while (::read(fd, &v, sizeof v) > 0) {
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
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(errno);
    sockaddr_un addr;
    socklen_t len = MakeAddress(title, &addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 64) != 0) {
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
    s->notifyFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    s->stopFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s->notifyFd_ < 0 || s->stopFd_ < 0)
        return fail(errno);  // destructor closes the rest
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
    for (int fd : {listenFd_, notifyFd_, stopFd_})
        if (fd >= 0)
            ::close(fd);
}

uint64_t CopyDataServer::refusedCount() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

void CopyDataServer::Enqueue(Pending p) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(p));
    }
    uint64_t one = 1;
    (void)!::write(notifyFd_, &one, sizeof one);
}

void CopyDataServer::IoLoop() {
    struct Conn {
        int fd;
        Clock::time_point deadline;
        std::string data;
        CopyDataHeader header;
        bool haveHeader = false;
    };
    std::vector<Conn> conns;
    auto refuse = [this](Conn& c) {
        ::close(c.fd);
        c.fd = -1;
        std::lock_guard lock(mutex_);
        ++refused_;
    };
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({stopFd_, POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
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
        if (fds[1].revents & POLLIN) {
            for (;;) {
                int cfd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (cfd < 0)
                    break;
                if (!PeerAllowed(cfd)) {
                    Conn c{cfd, {}, {}, {}};
                    refuse(c);
                    continue;
                }
                conns.push_back(
                    Conn{cfd, Clock::now() + std::chrono::milliseconds(kRequestTimeoutMs), {}, {}});
            }
        }
        for (size_t i = 0; i < conns.size(); ++i) {
            Conn& c = conns[i];
            short rev = fds[2 + i].revents;
            if (rev) {
                char buf[65536];
                for (;;) {
                    // Never read past the request: before the header only its
                    // 16 bytes, then exactly the announced payload.
                    size_t total =
                        c.haveHeader ? kCopyDataHeaderSize + c.header.length : kCopyDataHeaderSize;
                    size_t want = std::min(sizeof buf, total - c.data.size());
                    if (want == 0)
                        break;
                    ssize_t r = ::read(c.fd, buf, want);
                    if (r > 0) {
                        c.data.append(buf, static_cast<size_t>(r));
                    } else if (r == 0 && c.data.empty()) {
                        ::close(c.fd);  // a presence probe (CopyDataWindowExists)
                        c.fd = -1;
                        break;
                    } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                        refuse(c);  // closed before the request was complete
                        break;
                    } else if (errno == EAGAIN) {
                        break;
                    }
                    if (!c.haveHeader) {
                        auto st =
                            DecodeCopyDataHeader(reinterpret_cast<const uint8_t*>(c.data.data()),
                                                 c.data.size(), &c.header);
                        if (st == HeaderStatus::kBadMagic || st == HeaderStatus::kTooLong) {
                            refuse(c);
                            break;
                        }
                        c.haveHeader = st == HeaderStatus::kOk;
                    }
                }
                if (c.fd >= 0 && c.haveHeader &&
                    c.data.size() == kCopyDataHeaderSize + c.header.length) {
                    Enqueue(Pending{c.fd, c.header.code, c.header.sender,
                                    c.data.substr(kCopyDataHeaderSize)});
                    c.fd = -1;  // handed to the owner thread
                    continue;
                }
            }
            if (c.fd >= 0 && Clock::now() >= c.deadline)
                refuse(c);
        }
        conns.erase(
            std::remove_if(conns.begin(), conns.end(), [](const Conn& c) { return c.fd < 0; }),
            conns.end());
    }
    for (auto& c : conns)
        ::close(c.fd);
}

void CopyDataServer::ServePending() {
    DrainEventFd(notifyFd_);
    for (;;) {
        Pending p;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty())
                return;
            p = std::move(queue_.front());
            queue_.pop_front();
        }
        int64_t answer = CallDirect(
            p.sender, p.code, reinterpret_cast<const uint8_t*>(p.payload.data()), p.payload.size());
        uint8_t out[kCopyDataAnswerSize];
        EncodeCopyDataAnswer(answer, out);
        // Eight bytes always fit into the empty send buffer of a fresh connection.
        (void)!::send(p.fd, out, sizeof out, MSG_DONTWAIT | MSG_NOSIGNAL);
        ::close(p.fd);
    }
}

int64_t CopyDataServer::CallDirect(uint32_t sender, uint32_t code, const uint8_t* payload,
                                   size_t length) {
    return handler_ ? handler_(sender, code, payload, length) : 0;
}

SendResult SendCopyData(std::string_view title, uint32_t code, const uint8_t* payload,
                        size_t length, uint32_t sender, int timeoutMs) {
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
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {SendStatus::kFailed, 0};
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    sockaddr_un addr;
    socklen_t alen = MakeAddress(title, &addr);
    for (;;) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), alen) == 0)
            break;
        if (errno == ECONNREFUSED || errno == ENOENT)
            return {SendStatus::kNoWindow, 0};
        // A full backlog: the window exists but is busy accepting; try again shortly.
        if (errno != EAGAIN && errno != EINTR)
            return {SendStatus::kFailed, 0};
        if (RemainingMs(deadline) == 0)
            return {SendStatus::kTimeout, 0};
        ::usleep(1000);
    }

    std::vector<uint8_t> request = EncodeCopyDataRequest(code, sender, payload, length);
    size_t sent = 0;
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
            return {SendStatus::kTimeout, 0};
        int n = ::poll(fds.data(), fds.size(), left);
        if (n < 0 && errno != EINTR)
            return {SendStatus::kFailed, 0};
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
                return {SendStatus::kFailed, 0};
            }
            sent += static_cast<size_t>(w);
        } else {
            ssize_t r = ::read(fd, answer + got, sizeof answer - got);
            if (r == 0)
                return {SendStatus::kFailed, 0};
            if (r < 0) {
                if (errno == EAGAIN || errno == EINTR)
                    continue;
                return {SendStatus::kFailed, 0};
            }
            got += static_cast<size_t>(r);
        }
    }
    return {SendStatus::kOk, DecodeCopyDataAnswer(answer)};
}

bool CopyDataWindowExists(std::string_view title) {
    {
        std::lock_guard lock(g_registryMutex);
        if (g_registry.count(title))
            return true;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un addr;
    socklen_t alen = MakeAddress(title, &addr);
    bool exists = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), alen) == 0 || errno == EAGAIN;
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
    }
    return "?";
}

}  // namespace kelmora::platform
