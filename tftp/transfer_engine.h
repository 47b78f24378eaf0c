// One thread that runs many transfers at once: it waits on all their sockets
// and on the earliest of their deadlines, and hands each event to its
// transfer. Requests come in from the listener through Submit(). A thread
// with one transfer whose client answers quickly waits on that transfer's
// socket alone.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tftp/tftp_transfer.h"
#include "tftp/unique_fd.h"

namespace kelmora::tftp {

class TransferEngine {
  public:
    // onEnd runs on the engine's thread after each request has ended, with
    // the client's address (network order).
    using EndCallback = std::function<void(uint32_t clientAddress)>;
    TransferEngine(const TransferEnv& env, EndCallback onEnd);
    TransferEngine(const TransferEngine&) = delete;
    TransferEngine& operator=(const TransferEngine&) = delete;
    // Stops the thread; transfers still running end without a word.
    ~TransferEngine();

    // False when the thread or its descriptors could not be created.
    bool Start();
    void Submit(RequestIntake intake);
    // Requests handed in and not yet ended.
    size_t Load() const { return load_.load(std::memory_order_relaxed); }

  private:
    struct Entry;
    using Deadline = std::pair<Transfer::Clock::time_point, Entry*>;

    void Run();
    void TakeInbox();
    void Add(std::unique_ptr<Transfer> t);
    void Schedule(Entry* e);
    // After a transfer handled an event: re-files an earlier deadline and
    // watches for writability while it waits for room.
    void Follow(Entry* e);
    void End(Entry* e);
    // The only transfer, when its client answers quickly, nothing else
    // needs watching and its deadline is further away than a waiting
    // receive blocks.
    Entry* Alone() const;
    // Notes what a receive brought; false when the transfer ended.
    bool Received(Entry* e, Transfer::Receipt r);
    void RunDeadlines();
    int WaitMs() const;

    TransferEnv env_;
    EndCallback onEnd_;
    UniqueFd epoll_;
    UniqueFd wake_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> load_{0};
    // Requests are in the inbox; a thread waiting on one socket sees them
    // when that wait ends.
    std::atomic<bool> pending_{false};
    std::mutex inboxMutex_;
    std::vector<RequestIntake> inbox_;
    std::set<Deadline> deadlines_;
    std::vector<uint8_t> scratch_;
    std::thread thread_;
};

}  // namespace kelmora::tftp
