// Where the journal lives and how its files are read: journal.jsonl in the
// user's state folder ($XDG_STATE_HOME/kelmora, ~/.local/state/kelmora), and
// the files rotation made of it beside it, journal.jsonl.1 the newest.
#pragma once

#include "core/journal_chain.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelmora::core {

inline constexpr uint64_t kDefaultJournalMaxBytes = 4u << 20;
inline constexpr int kDefaultJournalKeepFiles = 8;

std::string JournalPath(const std::string& xdgStateHome, const std::string& home);
// The same from this process's environment; empty when no home is known.
std::string JournalPath();

// <path>.<n>: the n-th newest file rotated away.
std::string RotatedJournalPath(const std::string& path, int n);

// Every file of the journal, oldest first (the rotated ones by their number,
// whatever numbers are missing, then the current one). A journal never
// written reads as no files; *error is set when one cannot be read.
std::vector<JournalFileText> ReadJournalFiles(const std::string& path, std::string* error);

}  // namespace kelmora::core
