/*
 * Keeps a bounded queue of numbered records under one mutex: Publish appends and drops from the
 * front, and Since turns a sequence number into an index by subtraction, without a search.
 */
#include "tftp/transfer_journal.h"

#include <algorithm>

#include "tftp/tftp_packet.h"

namespace kelmora::tftp {

std::string RequestedName(std::string_view datagram) {
    if (datagram.size() <= 2)
        return {};
    std::string_view name = datagram.substr(2);
    // Without a zero byte find gives npos, and min then keeps the whole rest.
    name = name.substr(0, std::min(name.find('\0'), name.size()));
    return std::string(name.substr(0, kMaxRequestName));
}

TransferJournal::TransferJournal(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

uint64_t TransferJournal::Publish(TransferRecord record) {
    std::lock_guard lock(mutex_);
    record.seq = ++lastSeq_;
    record.at = std::chrono::steady_clock::now();
    if (records_.size() == capacity_)
        records_.pop_front();
    records_.push_back(std::move(record));
    return lastSeq_;
}

std::vector<TransferRecord> TransferJournal::Since(uint64_t since, uint64_t* nextSeq) const {
    std::lock_guard lock(mutex_);
    if (since > lastSeq_)
        since = 0;
    std::vector<TransferRecord> out;
    if (!records_.empty()) {
        const uint64_t first = records_.front().seq;
        // Works because seqs have no gaps: with records 3 to 6 and since 5, from is 5 - 3 + 1 = 3,
        // the index of record 6.
        const size_t from = since < first ? 0 : static_cast<size_t>(since - first + 1);
        out.assign(records_.begin() + static_cast<std::ptrdiff_t>(std::min(from, records_.size())),
                   records_.end());
    }
    if (nextSeq)
        *nextSeq = lastSeq_;
    return out;
}

uint64_t TransferJournal::LastSeq() const {
    std::lock_guard lock(mutex_);
    return lastSeq_;
}

}  // namespace kelmora::tftp
