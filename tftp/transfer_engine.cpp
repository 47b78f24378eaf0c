#include "transfer_engine.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace kelmora::tftp {
namespace {

constexpr int kEventsPerWait = 256;
constexpr size_t kScratch = 65536 + 16;

}  // namespace

struct TransferEngine::Entry {
    std::unique_ptr<Transfer> transfer;
    bool watchingOut = false;  // EPOLLOUT is in its epoll events
    // Where it sits in the deadline set; never later than its real deadline
    // (deadlines only move forward, so an early wake just re-files it).
    Transfer::Clock::time_point filed;
    // When its last datagram came, and whether it came soon after the one
    // before: only a transfer whose client answers quickly is waited on
    // alone, or its waits would keep running out.
    Transfer::Clock::time_point heard;
    bool quick = false;
    std::atomic<bool> giveWay{false};
};

TransferEngine::TransferEngine(const TransferEnv& env, EndCallback onEnd)
    : env_(env), onEnd_(std::move(onEnd)) {}

TransferEngine::~TransferEngine() {
    stop_ = true;
    if (wake_.valid()) {
        uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
    }
    if (thread_.joinable())
        thread_.join();
}

bool TransferEngine::Start() {
    epoll_ = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
    wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!epoll_.valid() || !wake_.valid())
        return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &ev) != 0)
        return false;
    try {
        scratch_.resize(kScratch);
        thread_ = std::thread(&TransferEngine::Run, this);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void TransferEngine::Submit(RequestIntake intake) {
    load_.fetch_add(1, std::memory_order_relaxed);
    bool first;
    {
        std::lock_guard lock(inboxMutex_);
        first = inbox_.empty();
        inbox_.push_back(std::move(intake));
        pending_.store(true, std::memory_order_release);
    }
    if (first) {
        uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
    }
}

void TransferEngine::TakeInbox() {
    uint64_t drained;
    (void)!::read(wake_.get(), &drained, sizeof drained);
    std::vector<RequestIntake> batch;
    {
        std::lock_guard lock(inboxMutex_);
        batch.swap(inbox_);
        pending_.store(false, std::memory_order_release);
    }
    // Those that give way go first: the requests they make room for are
    // in this batch, and find their memory free.
    EndGivenWay();
    for (auto& intake : batch) {
        if (stop_)
            break;
        const sockaddr_in client = intake.client;
        const std::string asked = intake.asked;
        auto t = std::make_unique<Transfer>(env_, std::move(intake));
        if (t->Start()) {
            Add(std::move(t));
        } else {
            t.reset();
            load_.fetch_sub(1, std::memory_order_relaxed);
            onEnd_(client, asked);
        }
    }
}

void TransferEngine::Add(std::unique_ptr<Transfer> t) {
    auto* e = new Entry;
    e->transfer = std::move(t);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = e;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, e->transfer->fd(), &ev) != 0) {
        // Cannot be watched: it ends as if the client had gone.
        const sockaddr_in client = e->transfer->intake().client;
        const std::string asked = e->transfer->intake().asked;
        e->transfer->SetEndReason("the server could not watch its socket");
        delete e;
        load_.fetch_sub(1, std::memory_order_relaxed);
        onEnd_(client, asked);
        return;
    }
    e->filed = e->transfer->deadline();
    deadlines_.insert({e->filed, e});
    std::lock_guard lock(boardMutex_);
    board_.push_back(e);
}

TransferEngine::Entry* TransferEngine::OldestStalledLocked(
    Transfer::Clock::time_point notAfter) const {
    Entry* oldest = nullptr;
    auto when = notAfter;
    for (Entry* e : board_) {
        const auto at = e->transfer->LastProgress();
        if (at <= when && !e->giveWay.load(std::memory_order_relaxed)) {
            oldest = e;
            when = at;
        }
    }
    return oldest;
}

std::optional<Transfer::Clock::time_point> TransferEngine::OldestStalled(
    Transfer::Clock::time_point notAfter) const {
    std::lock_guard lock(boardMutex_);
    if (Entry* e = OldestStalledLocked(notAfter))
        return e->transfer->LastProgress();
    return std::nullopt;
}

std::optional<size_t> TransferEngine::GiveWay(Transfer::Clock::time_point notAfter) {
    size_t share;
    {
        std::lock_guard lock(boardMutex_);
        Entry* e = OldestStalledLocked(notAfter);
        if (!e)
            return std::nullopt;
        e->giveWay.store(true, std::memory_order_relaxed);
        share = e->transfer->StealShare();
    }
    givingWay_.fetch_add(1, std::memory_order_relaxed);
    // Seen by a thread that waits on one socket, as a new request would be.
    pending_.store(true, std::memory_order_release);
    uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    return share;
}

void TransferEngine::EndGivenWay() {
    if (givingWay_.load(std::memory_order_relaxed) == 0)
        return;
    std::vector<Entry*> ending;
    {
        std::lock_guard lock(boardMutex_);
        for (Entry* e : board_)
            if (e->giveWay.load(std::memory_order_relaxed))
                ending.push_back(e);
    }
    givingWay_.fetch_sub(static_cast<int>(ending.size()), std::memory_order_relaxed);
    for (Entry* e : ending) {
        e->transfer->GiveWay();
        End(e);
    }
}

void TransferEngine::Schedule(Entry* e) {
    deadlines_.erase({e->filed, e});
    e->filed = e->transfer->deadline();
    deadlines_.insert({e->filed, e});
}

void TransferEngine::Follow(Entry* e) {
    if (e->transfer->deadline() < e->filed)
        Schedule(e);
    const bool want = e->transfer->WantsWritable();
    if (want == e->watchingOut)
        return;
    epoll_event ev{};
    ev.events = EPOLLIN | (want ? EPOLLOUT : 0u);
    ev.data.ptr = e;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, e->transfer->fd(), &ev) == 0)
        e->watchingOut = want;
}

void TransferEngine::End(Entry* e) {
    deadlines_.erase({e->filed, e});
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, e->transfer->fd(), nullptr);
    {
        std::lock_guard lock(boardMutex_);
        board_.erase(std::find(board_.begin(), board_.end(), e));
    }
    const sockaddr_in client = e->transfer->intake().client;
    const std::string asked = e->transfer->intake().asked;
    delete e;  // closes its socket and file
    load_.fetch_sub(1, std::memory_order_relaxed);
    onEnd_(client, asked);
}

int TransferEngine::WaitMs() const {
    if (deadlines_.empty())
        return -1;
    auto left = deadlines_.begin()->first - Transfer::Clock::now();
    if (left <= Transfer::Clock::duration::zero())
        return 0;
    // Rounded up: waking before the deadline would only spin.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

TransferEngine::Entry* TransferEngine::Alone() const {
    if (deadlines_.size() != 1 || pending_.load(std::memory_order_acquire))
        return nullptr;
    const auto& [filed, e] = *deadlines_.begin();
    if (!e->quick || e->watchingOut || filed - Transfer::Clock::now() < Transfer::kReceiveWait)
        return nullptr;
    return e;
}

bool TransferEngine::Received(Entry* e, Transfer::Receipt r) {
    if (r == Transfer::Receipt::Ended)
        return false;
    if (r == Transfer::Receipt::Datagram) {
        const auto now = Transfer::Clock::now();
        e->quick = now - e->heard < Transfer::kReceiveWait / 2;
        e->heard = now;
    } else {
        e->quick = false;  // nothing came: most often a wait alone that ran out
    }
    return true;
}

void TransferEngine::RunDeadlines() {
    auto now = Transfer::Clock::now();
    while (!stop_ && !deadlines_.empty() && deadlines_.begin()->first <= now) {
        Entry* e = deadlines_.begin()->second;
        if (e->transfer->deadline() > now) {
            Schedule(e);  // it moved on since it was filed
            continue;
        }
        if (!e->transfer->OnDeadline()) {
            End(e);
        } else {
            Schedule(e);
            Follow(e);
        }
    }
}

void TransferEngine::Run() {
    epoll_event events[kEventsPerWait];
    while (!stop_) {
        if (Entry* e = Alone()) {
            // A receive that blocks wakes this thread straight from the
            // socket, one system call per datagram instead of a wait on the
            // epoll set and a receive. Its time-out bounds how late a new
            // request or the stop is seen.
            if (Received(e, e->transfer->OnReadable(scratch_.data(), scratch_.size(), true)))
                Follow(e);
            else
                End(e);
            RunDeadlines();
            continue;
        }
        const int n = ::epoll_wait(epoll_.get(), events, kEventsPerWait, WaitMs());
        if (n < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n && !stop_; ++i) {
            auto* e = static_cast<Entry*>(events[i].data.ptr);
            if (!e) {
                TakeInbox();
                continue;
            }
            // Readable first: an ACK may restart the window that waits for room.
            const uint32_t what = events[i].events;
            bool alive = true;
            if (what & (EPOLLIN | EPOLLERR | EPOLLHUP))
                alive = Received(e, e->transfer->OnReadable(scratch_.data(), scratch_.size()));
            if (alive && (what & EPOLLOUT))
                alive = e->transfer->OnWritable();
            if (alive)
                Follow(e);
            else
                End(e);
        }
        RunDeadlines();
    }
    // Stopping: every transfer still running ends here.
    {
        std::lock_guard lock(boardMutex_);
        board_.clear();
    }
    for (const auto& d : deadlines_) {
        d.second->transfer->SetEndReason("the server stopped");
        delete d.second;
    }
    deadlines_.clear();
}

}  // namespace kelmora::tftp
