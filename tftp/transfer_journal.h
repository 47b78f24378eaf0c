// The server's journal of transfers: a record when a request is taken or
// refused, progress records while it runs, and one when it ends, each with a
// sequence number that rises by one per record. Readers (a firmware rollout
// following which device got which file whole) ask for the records after the
// last one they saw. The journal keeps only the newest records; a reader that
// fell behind sees a gap in the numbers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::tftp {

struct TransferRecord {
    uint64_t seq = 0;                          // set by Publish
    uint32_t client = 0;                       // the client's address, network order
    std::string file;                          // the name the client asked for, as asked
    bool write = false;                        // a WRQ (upload); reads are what devices fetch
    bool ended = false;                        // false: still running, the counts are so far
    bool complete = false;                     // ended with the last block acknowledged (written)
    uint64_t bytes = 0;                        // data bytes acknowledged (received)
    uint64_t total = 0;                        // the file's size; 0 when not known
    uint32_t blocks = 0;                       // blocks acknowledged (received)
    uint32_t blockCount = 0;                   // blocks the whole file takes; 0 when not known
    std::string reason;                        // why it ended without completing, in words
    std::chrono::steady_clock::time_point at;  // set by Publish
};

// The name of a read or write request datagram as the client wrote it: up
// to its zero byte, at most the longest name served (255 bytes).
std::string RequestedName(std::string_view datagram);

class TransferJournal {
  public:
    static constexpr size_t kDefaultCapacity = 8192;

    explicit TransferJournal(size_t capacity = kDefaultCapacity);
    TransferJournal(const TransferJournal&) = delete;
    TransferJournal& operator=(const TransferJournal&) = delete;

    // Numbers the record, stamps its time and keeps it, dropping the oldest
    // beyond the capacity. Returns its seq. One lock; safe from any thread.
    uint64_t Publish(TransferRecord record);

    // The records with a seq above `since`, oldest first. *nextSeq is what
    // to pass as `since` next time. A `since` above every seq published
    // comes from another run of the journal: every record kept is returned.
    std::vector<TransferRecord> Since(uint64_t since, uint64_t* nextSeq) const;

    uint64_t LastSeq() const;
    size_t capacity() const { return capacity_; }

  private:
    const size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<TransferRecord> records_;  // seqs without gaps, oldest first
    uint64_t lastSeq_ = 0;
};

}  // namespace kelmora::tftp
