// Checking a journal's chain: pure code over the files' texts, oldest first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelmora::core {

struct JournalFileText {
    std::string name;  // as it is to be named in a finding
    std::string text;
};

struct ChainBreak {
    std::string file;
    size_t line = 0;  // from 1
    std::string what;
};

struct ChainCheck {
    size_t records = 0;  // lines read as records
    std::string head;    // the hash of the last record: the chain's checksum
    uint64_t firstSeq = 0, lastSeq = 0;
    bool fromStart = false;  // the oldest record is the journal's first
    std::vector<ChainBreak> breaks;
    bool Ok() const { return breaks.empty(); }
};

// `keepFiles` is how many files rotation keeps: a chain that does not begin
// with the first record is whole only when that many files are there (the
// oldest were rotated away). `expectedHead`, a checksum an earlier report
// gave, must be the hash of one of the records: without it, lines cut off
// the end leave a chain that is whole, only shorter.
ChainCheck VerifyJournal(const std::vector<JournalFileText>& files, size_t keepFiles,
                         const std::optional<std::string>& expectedHead = std::nullopt);

}  // namespace kelmora::core
