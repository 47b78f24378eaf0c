// Writes the journal: records are queued by Append, which costs the caller
// a copy and a lock (the window thread appends during the refresh tick), and
// a thread of the writer's own formats, chains and appends them. The file is
// shared with the user's other programs (veyra, veyractl): each batch is
// written under a lock file, after reading where the chain stands, so two
// writers never fork it. A failed write is undone (the file is cut back to
// where it was), counted, reported once through TakeProblem, and never
// stops the caller; the next batch that can be written begins with a
// record of how many were lost.
#pragma once

#include "core/journal_files.h"
#include "core/journal_record.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelmora::core {

struct JournalSettings {
    std::string path;                             // JournalPath()
    std::string program;                          // "veyra", "veyractl"
    uint64_t maxBytes = kDefaultJournalMaxBytes;  // rotate before the file grows past this
    int keepFiles = kDefaultJournalKeepFiles;     // the current file and the rotated ones
    bool systemJournal = true;  // each record also to the system journal, where one runs
};

class JournalWriter {
  public:
    explicit JournalWriter(JournalSettings settings);
    ~JournalWriter();  // writes what is queued first
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    void Append(JournalEntry entry);
    // Waits until every record appended before the call is written (or has
    // failed), at most timeoutMs; false when that time ran out.
    bool Flush(int timeoutMs = 2000);
    // The text of a failure to write, once per run of failures.
    std::optional<std::string> TakeProblem();
    // The hash of the newest record this writer wrote; empty before.
    std::string LastHash() const;
    const JournalSettings& settings() const { return settings_; }

  private:
    struct Chain {
        uint64_t seq = 0;
        std::string hash;
    };
    void Run(std::stop_token stop);
    void WriteBatch(std::vector<JournalEntry>& batch);
    bool OpenFiles(std::string* error);
    bool Rotate(std::string* error);
    void Fail(const std::string& error, size_t records);
    void SendToSystemJournal(const std::vector<JournalEntry>& batch,
                             const std::vector<std::string>& lines);

    const JournalSettings settings_;
    JournalOrigin origin_;
    bool systemJournalRuns_ = false;

    mutable std::mutex mutex_;
    std::condition_variable_any wake_, done_;
    std::vector<JournalEntry> queue_;
    uint64_t appended_ = 0, finished_ = 0;
    std::optional<std::string> problem_;
    std::string lastHash_;
    uint64_t lost_ = 0;  // records dropped or not written, said in the next batch
    bool failing_ = false;
    int flushWanted_ = 0;  // callers waiting in Flush: no pause for a burst
    static constexpr int kBurstMs = 20;

    // The writer thread's own.
    int fd_ = -1, lockFd_ = -1;
    std::jthread thread_;
};

// The process's journal, installed once at start; Record does nothing
// without one (tests of parts that do not look at it).
void InstallProcessJournal(std::unique_ptr<JournalWriter> writer);
JournalWriter* ProcessJournal();
void Record(JournalEntry entry);

}  // namespace kelmora::core

namespace kelmora::core {

// The settings a program runs its journal with: the path from the
// environment, the rotation from the program's settings file, read through
// `read(key, default)` (keys JournalMaxKiB, default 4096, and
// JournalKeepFiles, default 8).
JournalSettings JournalSettingsFor(
    const std::string& program,
    const std::function<std::string(const std::string&, const std::string&)>& read);

}  // namespace kelmora::core
