#include "platform/copydata_connections.h"

#include "platform/bus_folder.h"
#include "platform/copydata_message.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelmora::platform::copydata_detail {
namespace {

// Slots are reused, so a steady stream of messages allocates nothing.
constexpr size_t kKeptPerTitle = 2;
constexpr size_t kKeptTotal = 32;
struct KeptConnection {
    std::string title;
    Connection connection;  // fd -1: free slot
};
std::mutex g_keptMutex;
std::vector<KeptConnection> g_keptConnections;
std::set<std::string, std::less<>> g_lockStepTitles;

Connection TakeFrom(KeptConnection& k) {
    Connection c = std::move(k.connection);
    c.kept = true;
    k.connection = Connection{};
    return c;
}

}  // namespace

Connection TakeKeptConnection(std::string_view title) {
    // No check for a close here: a receiver that closed the connection fails
    // the send (EPIPE) or the answer (end of stream), and the message goes out
    // again on a new connection.
    std::lock_guard lock(g_keptMutex);
    KeptConnection* found = nullptr;
    for (auto& k : g_keptConnections)
        if (k.connection.fd >= 0 && k.title == title &&
            (!found || !k.connection.unanswered.empty()))
            found = &k;
    return found ? TakeFrom(*found) : Connection{};
}

std::optional<std::pair<std::string, Connection>> TakeUnansweredConnection() {
    std::lock_guard lock(g_keptMutex);
    for (auto& k : g_keptConnections)
        if (k.connection.fd >= 0 && !k.connection.unanswered.empty())
            return std::pair{k.title, TakeFrom(k)};
    return std::nullopt;
}

void KeepConnection(std::string_view title, Connection c) {
    {
        std::lock_guard lock(g_keptMutex);
        size_t total = 0, forTitle = 0;
        KeptConnection* freeSlot = nullptr;
        for (auto& k : g_keptConnections) {
            if (k.connection.fd >= 0) {
                ++total;
                forTitle += k.title == title;
            } else if (!freeSlot || (k.title == title && freeSlot->title != title)) {
                freeSlot = &k;
            }
        }
        // Closing a connection with posted requests would lose them.
        if (!c.unanswered.empty() || (total < kKeptTotal && forTitle < kKeptPerTitle)) {
            if (!freeSlot)
                freeSlot = &g_keptConnections.emplace_back();
            if (freeSlot->title != title)
                freeSlot->title.assign(title);
            c.kept = false;
            freeSlot->connection = std::move(c);
            return;
        }
    }
    ::close(c.fd);
}

void CloseKeptConnections() {
    std::lock_guard lock(g_keptMutex);
    for (auto& k : g_keptConnections)
        if (k.connection.fd >= 0)
            ::close(k.connection.fd);
    g_keptConnections.clear();
    g_lockStepTitles.clear();
}

bool IsLockStep(std::string_view title) {
    std::lock_guard lock(g_keptMutex);
    return g_lockStepTitles.find(title) != g_lockStepTitles.end();
}

void SetLockStep(std::string_view title, bool lockStep) {
    std::lock_guard lock(g_keptMutex);
    if (!lockStep) {
        if (auto it = g_lockStepTitles.find(title); it != g_lockStepTitles.end())
            g_lockStepTitles.erase(it);
    } else {
        g_lockStepTitles.emplace(title);
    }
}

// Connecting does not block; a full backlog (the window exists but is busy
// accepting) is waited out until the deadline, unless the listener belongs to
// another user. A socket whose connect found no window (no socket file, or
// one nobody listens on) is still unconnected and serves the thread's next
// attempt, so a window that is not there (a refresh reports every row to
// titles that may have none) costs one call, not three.
std::optional<Connection> Connect(std::string_view title, Clock::time_point deadline,
                                  SendStatus* status) {
    thread_local UniqueFd t_refused;
    BusAddress a;
    if (!MakeAddress(title, &a)) {
        *status = SendStatus::kNoBus;
        return std::nullopt;
    }
    Connection c;
    c.fd = t_refused.valid() ? t_refused.Release()
                             : ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) {
        *status = SendStatus::kFailed;
        return std::nullopt;
    }
    bool ownerChecked = false;
    for (;;) {
        if (::connect(c.fd, reinterpret_cast<const sockaddr*>(&a.addr), a.length) == 0) {
            if (!BusPeerIsTrusted(c.fd)) {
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
            const std::optional<uid_t> owner = BusSocketOwner(a.path);
            if (owner && !IsTrustedBusUid(*owner)) {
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
        if (e == ECONNREFUSED || e == ENOENT) {
            t_refused = UniqueFd(c.fd);
            return std::nullopt;
        }
        break;
    }
    ::close(c.fd);
    return std::nullopt;
}

}  // namespace kelmora::platform::copydata_detail
