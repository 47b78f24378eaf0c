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
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tftp/tftp_transfer.h"
#include "tftp/unique_fd.h"

namespace kelmora::tftp {

class TransferEngine {
  public:
    // onEnd runs on the engine's thread after each request has ended, with
    // the client's address and port and the request as asked.
    using EndCallback = std::function<void(const sockaddr_in& client, const std::string& asked)>;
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

    // When the transfer that has gone longest without progress last made
    // some, if that is no later than notAfter (and it is not giving way
    // already). Called from another thread.
    std::optional<Transfer::Clock::time_point> OldestStalled(
        Transfer::Clock::time_point notAfter) const;
    // Ends that transfer soon, before the requests submitted after this
    // call start, and takes over its share of the memory budget; nullopt
    // when there is none.
    std::optional<size_t> GiveWay(Transfer::Clock::time_point notAfter);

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
    // Ends the transfers marked to give way.
    void EndGivenWay();
    // The oldest stalled entry not yet marked; boardMutex_ held.
    Entry* OldestStalledLocked(Transfer::Clock::time_point notAfter) const;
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
    // Every running transfer, for the listener's choice of one to give way;
    // changed by this thread, read by the listener's, under boardMutex_.
    mutable std::mutex boardMutex_;
    std::vector<Entry*> board_;
    std::atomic<int> givingWay_{0};
    std::vector<uint8_t> scratch_;
    std::thread thread_;
};

}  // namespace kelmora::tftp
