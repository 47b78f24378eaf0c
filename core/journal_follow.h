// Following the journal as it grows: the window's history reads every file
// once, then only what was appended to the current file since. A rotation
// (the current file replaced) or a file cut shorter reads everything again.
#pragma once

#include "core/journal_query.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::core {

struct JournalLine {
    std::string text;  // the line as written, without its newline
    nlohmann::json record;
};

// Whether one record passes the filter: the rules of veyractl journal. The
// line's text alone decides device and text (cheap, before any parse); the
// record decides category and time.
bool JournalTextPasses(std::string_view line, const JournalFilter& filter);
bool JournalRecordPasses(const nlohmann::json& record, const JournalFilter& filter);
inline bool JournalLinePasses(std::string_view line, const nlohmann::json& record,
                              const JournalFilter& filter) {
    return JournalTextPasses(line, filter) && JournalRecordPasses(record, filter);
}

class JournalFollower {
  public:
    explicit JournalFollower(std::string path) : path_(std::move(path)) {}

    // The records written since the last call, oldest first. *restart is set
    // when they are the whole journal again (the first call, a rotation),
    // which the caller shows instead of what it held. *error: a file that
    // exists but cannot be read.
    std::vector<JournalLine> Poll(bool* restart, std::string* error);
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    bool started_ = false;
    uint64_t inode_ = 0, offset_ = 0;
};

// The lines of `text` that are whole records, oldest first; *used is how far
// whole lines reach (a line still being written is left for later).
std::vector<JournalLine> JournalLinesOf(std::string_view text, size_t* used);

}  // namespace kelmora::core
