/*
 * Takes journal entries from any thread, queues them and writes them in batches from one thread of
 * its own. For each batch that thread takes a lock file shared with other processes, reads the
 * chain's end from disk, formats the lines, rotates if needed, writes, and then forwards the
 * records to the system journal. The mutex guards the queue, the counters and the reported state,
 * while the file descriptors belong to the writing thread until it is joined. Failures are counted
 * and reported, and callers of Append are not held up by the disk.
 */
#include "core/journal_writer.h"

#include "core/user_files.h"
#include "platform/private_files.h"

#include <systemd/sd-journal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace kelmora::core {

namespace {

// A caller that appends faster than the disk takes them loses the excess
// (counted) rather than memory without bound.
constexpr size_t kQueueLimit = 200000;

double WallNow() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A path without a slash, or with its only slash in front, gives "/".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The last whole record of the file open at fd: its seq and hash. *endsInLine
// is false when the file ends in a line cut short.
bool LastRecord(int fd, uint64_t* seq, std::string* hash, bool* endsInLine) {
    struct stat st {};
    *endsInLine = true;
    if (::fstat(fd, &st) != 0 || st.st_size == 0)
        return false;
    // Only the last 256 KiB are read, so finding the chain's end costs the same however large the
    // file is.
    const off_t want = std::min<off_t>(st.st_size, 256 * 1024);
    std::string tail(size_t(want), '\0');
    const ssize_t n = ::pread(fd, tail.data(), tail.size(), st.st_size - want);
    if (n != want)
        return false;
    *endsInLine = tail.back() == '\n';
    size_t end = tail.rfind('\n');
    // Walks backwards from the last newline, passing over lines without a valid hash field, until
    // a record is found. Text behind the last newline is not considered.
    while (end != std::string::npos && end > 0) {
        const size_t start = tail.rfind('\n', end - 1);
        const size_t from = start == std::string::npos ? 0 : start + 1;
        if (start == std::string::npos && want < st.st_size)
            return false;  // a line longer than the tail read
        const std::string_view line(tail.data() + from, end - from);
        std::string_view body, h;
        if (SplitJournalLine(line, &body, &h)) {
            const size_t at = body.find("{\"seq\":");
            // {"seq": is 7 characters long, and 20 digits hold the largest 64-bit number; strtoull
            // stops at the comma.
            if (at == 0) {
                *seq = std::strtoull(std::string(body.substr(7, 20)).c_str(), nullptr, 10);
                *hash = std::string(h);
                return true;
            }
        }
        if (start == std::string::npos)
            break;
        end = start;
    }
    return false;
}

}  // namespace

JournalWriter::JournalWriter(JournalSettings settings) : settings_(std::move(settings)) {
    origin_.user = UserName();
    origin_.host = HostName();
    origin_.program = settings_.program;
    origin_.pid = long(::getpid());
    // Looked up once: if the socket cannot be written to now, this writer does not forward records
    // later either.
    systemJournalRuns_ =
        settings_.systemJournal && ::access("/run/systemd/journal/socket", W_OK) == 0;
    // Started last, because Run uses the origin and settings filled in above.
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

// Entries still queued are written before the thread ends. The join has to come before the
// descriptors are closed, as the thread uses them.
JournalWriter::~JournalWriter() {
    thread_.request_stop();
    {
        std::lock_guard lock(mutex_);
        wake_.notify_all();
    }
    thread_.join();
    if (fd_ >= 0)
        ::close(fd_);
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

// The time is taken here and not when the line is written, so waiting in the queue does not shift
// it.
void JournalWriter::Append(JournalEntry entry) {
    if (entry.wallSec == 0)
        entry.wallSec = WallNow();
    std::lock_guard lock(mutex_);
    ++appended_;
    if (queue_.size() >= kQueueLimit) {
        // A dropped entry counts as finished too; otherwise Flush would wait for a record that is
        // never written.
        ++finished_;
        ++lost_;  // read by the writer thread under the same lock
        return;
    }
    queue_.push_back(std::move(entry));
    // The writer sleeps only while the queue is empty, so waking it for the first entry is enough.
    if (queue_.size() == 1)
        wake_.notify_one();
}

// Waits for the entries appended up to now, not for later ones. True means they were dealt with,
// which includes those lost to a failed write; false means the time ran out.
bool JournalWriter::Flush(int timeoutMs) {
    std::unique_lock lock(mutex_);
    const uint64_t target = appended_;
    // Tells the writer to skip its pause for bursts while someone is waiting.
    ++flushWanted_;
    const bool done = done_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [&] { return finished_ >= target; });
    --flushWanted_;
    return done;
}

std::optional<std::string> JournalWriter::TakeProblem() {
    std::lock_guard lock(mutex_);
    // Hands the message out once; the next call gets nothing until a new problem is set.
    return std::exchange(problem_, std::nullopt);
}

std::string JournalWriter::LastHash() const {
    std::lock_guard lock(mutex_);
    return lastHash_;
}

void JournalWriter::Run(std::stop_token stop) {
    std::vector<JournalEntry> batch;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, stop, [&] { return !queue_.empty(); });
            // A stop with entries left goes on to write them; the thread ends only when the queue
            // is empty.
            if (queue_.empty() && stop.stop_requested())
                return;
            // A burst (the refresh's events of thousands of devices) is
            // taken whole after a moment, not record by record: the window
            // thread then never contends with this one for the lock.
            if (!stop.stop_requested() && !flushWanted_) {
                // The lock is released during the pause, so that callers can go on appending.
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(kBurstMs));
                lock.lock();
            }
            // The batch was cleared at the end of the last round, so the swap leaves an empty
            // queue behind.
            batch.swap(queue_);
            if (lost_ > 0) {
                // Lost to the queue's limit or to failed writes: said first.
                JournalEntry gap;
                gap.event = JournalEvent::kRecordsLost;
                gap.result = "lost";
                // The gap takes the time of the first entry behind it. It can be written only
                // along with a new entry, since losses alone do not wake the thread.
                gap.wallSec = batch.front().wallSec;
                gap.details = {{"records", lost_}};
                batch.insert(batch.begin(), std::move(gap));
                lost_ = 0;
            }
        }
        WriteBatch(batch);
        {
            std::lock_guard lock(mutex_);
            for (const JournalEntry& e : batch)
                if (e.event != JournalEvent::kRecordsLost || e.result != "lost")
                    ++finished_;
            done_.notify_all();
        }
        batch.clear();
    }
}

// Can be called repeatedly: it opens what is not open and replaces a journal descriptor that no
// longer belongs to the path.
bool JournalWriter::OpenFiles(std::string* error) {
    const std::string& path = settings_.path;
    if (path.empty()) {
        *error = "no folder for the journal: neither XDG_STATE_HOME nor HOME is set";
        return false;
    }
    if (lockFd_ < 0) {
        if (!platform::MakePrivateFolders(FolderOf(path), error))
            return false;
        // The lock has a file of its own because rotation renames the journal, and a lock on that
        // would move away with it. The descriptor stays open for the writer's lifetime.
        lockFd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lockFd_ < 0) {
            *error = path + ".lock: " + std::strerror(errno);
            return false;
        }
    }
    // Another program may have rotated the file since: write to the new one.
    struct stat byPath {
    }, byFd{};
    // The descriptor follows a renamed file, so inode and device are compared with what the path
    // names now.
    if (fd_ >= 0 && (::stat(path.c_str(), &byPath) != 0 || ::fstat(fd_, &byFd) != 0 ||
                     byPath.st_ino != byFd.st_ino || byPath.st_dev != byFd.st_dev)) {
        ::close(fd_);
        fd_ = -1;
    }
    if (fd_ < 0) {
        // O_APPEND puts each write at the file's current end, O_NOFOLLOW refuses a symbolic link
        // as the last part of the path, and 0600 keeps a new file to its user.
        fd_ = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            *error = path + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// Must run with the file lock held. keepFiles counts the current file too.
bool JournalWriter::Rotate(std::string* error) {
    const std::string& path = settings_.path;
    const int keep = std::max(1, settings_.keepFiles);
    if (keep == 1) {
        // Nothing kept: the chain goes on from the last hash all the same.
        if (::ftruncate(fd_, 0) != 0) {
            *error = path + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    ::unlink(RotatedJournalPath(path, keep - 1).c_str());
    // Goes from the oldest down, so no rename overwrites a file still needed. With 4 kept, .3 is
    // deleted, .2 becomes .3, .1 becomes .2, and the current file becomes .1.
    for (int n = keep - 2; n >= 1; --n)
        ::rename(RotatedJournalPath(path, n).c_str(), RotatedJournalPath(path, n + 1).c_str());
    if (::rename(path.c_str(), RotatedJournalPath(path, 1).c_str()) != 0) {
        *error = "cannot rotate " + path + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd_);
    fd_ = -1;
    return OpenFiles(error);
}

// Sets the message only for the first failure in a row, so the operator is not told again for each
// batch; a successful write ends the row. The lost count goes into the next batch's gap record.
void JournalWriter::Fail(const std::string& error, size_t records) {
    std::lock_guard lock(mutex_);
    lost_ += records;
    if (!failing_)
        problem_ = "The journal cannot be written (" + error +
                   "). Commands go on, but they are not recorded until this is fixed.";
    failing_ = true;
}

void JournalWriter::WriteBatch(std::vector<JournalEntry>& batch) {
    std::string error;
    // Opened before locking because the lock file itself may not exist yet.
    if (!OpenFiles(&error)) {
        Fail(error, batch.size());
        return;
    }
    if (::flock(lockFd_, LOCK_EX) != 0) {
        Fail(settings_.path + ".lock: " + std::strerror(errno), batch.size());
        return;
    }
    // Releases the lock on every way out of the function, early returns included.
    struct Unlock {
        int fd;
        ~Unlock() { ::flock(fd, LOCK_UN); }
    } unlock{lockFd_};
    // Checked again under the lock: another process may have rotated the journal while this one
    // waited.
    if (!OpenFiles(&error)) {
        Fail(error, batch.size());
        return;
    }
    // Where the chain stands: the newest record of the file, or of the one
    // rotated last when this one is new.
    Chain chain;
    bool endsInLine = true;
    // Read from disk for each batch, since another process may have added records since the last
    // one.
    if (!LastRecord(fd_, &chain.seq, &chain.hash, &endsInLine)) {
        const int rotated = ::open(RotatedJournalPath(settings_.path, 1).c_str(),
                                   O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        bool unused = true;
        if (rotated < 0 || !LastRecord(rotated, &chain.seq, &chain.hash, &unused))
            chain = {};
        if (rotated >= 0)
            ::close(rotated);
    }
    if (chain.hash.empty())
        chain.hash = std::string(kGenesisHash);
    std::vector<std::string> lines;
    lines.reserve(batch.size());
    // A line cut short by a crash stays a line of its own (the check names it).
    std::string text = endsInLine ? "" : "\n";
    for (const JournalEntry& e : batch) {
        std::string hash;
        // Each record takes the hash of the one before it, within the batch as well, so the
        // batch's order is fixed from here on.
        lines.push_back(FormatJournalLine(e, origin_, chain.seq + 1, chain.hash, &hash));
        ++chain.seq;
        chain.hash = std::move(hash);
        text += lines.back();
        text += '\n';
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        Fail(settings_.path + ": " + std::strerror(errno), batch.size());
        return;
    }
    // The batch goes whole into one file. An empty file takes it whatever its size, as rotating
    // would not make more room. The lines are formatted already, so the chain runs on into the new
    // file.
    if (st.st_size > 0 && uint64_t(st.st_size) + text.size() > settings_.maxBytes) {
        if (!Rotate(&error)) {
            Fail(error, batch.size());
            return;
        }
        // The size is taken afresh, as a failed write below cuts the file back to it.
        if (::fstat(fd_, &st) != 0)
            st.st_size = 0;
    }
    if (!platform::WriteWhole(fd_, text)) {
        // Saved first, because ftruncate may overwrite errno.
        const int err = errno;
        // Cut back what part of it went in, so the file holds whole lines.
        if (::ftruncate(fd_, st.st_size) != 0) {
        }
        Fail(settings_.path + ": " + std::strerror(err), batch.size());
        return;
    }
    {
        // Published only once the batch is in the file, so LastHash does not name a record that
        // failed to be written.
        std::lock_guard lock(mutex_);
        lastHash_ = chain.hash;
        failing_ = false;
    }
    if (systemJournalRuns_)
        SendToSystemJournal(batch, lines);
}

// lines[i] must belong to batch[i]. The journal file is already written by now, and the result of
// the send is not looked at.
void JournalWriter::SendToSystemJournal(const std::vector<JournalEntry>& batch,
                                        const std::vector<std::string>& lines) {
    for (size_t i = 0; i < batch.size(); ++i) {
        const JournalEntry& e = batch[i];
        const JournalEventInfo& info = EventInfo(e.event);
        // The strings must outlive the send, as the iovec entries only point into them. Priority 3
        // is syslog's "err" and 5 its "notice".
        const std::string fields[] = {
            std::string("MESSAGE=") + info.type + " " + e.result +
                (e.device.empty() ? "" : " " + e.device),
            std::string("PRIORITY=") + (info.category == JournalCategory::kError ? "3" : "5"),
            "SYSLOG_IDENTIFIER=" + settings_.program,
            std::string("KELMORA_CATEGORY=") + CategoryName(info.category),
            std::string("KELMORA_TYPE=") + info.type,
            "KELMORA_EVENT_ID=" + std::to_string(int(info.event)),
            "KELMORA_RESULT=" + e.result,
            "KELMORA_DEVICE=" + e.device,
            "KELMORA_ADAPTER=" + e.adapter,
            "KELMORA_RECORD=" + lines[i],
        };
        iovec iov[std::size(fields)];
        for (size_t k = 0; k < std::size(fields); ++k)
            iov[k] = {const_cast<char*>(fields[k].data()), fields[k].size()};
        ::sd_journal_sendv(iov, int(std::size(fields)));
    }
}

namespace {
// Not guarded by a lock: install the writer before other threads record, and replace it only when
// none does.
std::unique_ptr<JournalWriter> g_journal;
}

void InstallProcessJournal(std::unique_ptr<JournalWriter> writer) {
    // A writer installed earlier is destroyed here, which first writes out its queue.
    g_journal = std::move(writer);
}

JournalWriter* ProcessJournal() {
    return g_journal.get();
}

// Without an installed journal the entry is dropped silently, so callers need no check.
void Record(JournalEntry entry) {
    if (g_journal)
        g_journal->Append(std::move(entry));
}

}  // namespace kelmora::core

namespace kelmora::core {

JournalSettings JournalSettingsFor(
    const std::string& program,
    const std::function<std::string(const std::string&, const std::string&)>& read) {
    JournalSettings s;
    s.path = JournalPath();
    s.program = program;
    // atol gives 0 for text that is no number, so a bad setting falls back to the default below,
    // just like one out of range.
    const long kib = std::atol(read("JournalMaxKiB", "4096").c_str());
    const long keep = std::atol(read("JournalKeepFiles", "8").c_str());
    // Below 16 KiB a single firmware job's record would rotate every time.
    s.maxBytes = uint64_t(kib >= 16 ? kib : 4096) * 1024;
    s.keepFiles = keep >= 1 && keep <= 1000 ? int(keep) : kDefaultJournalKeepFiles;
    return s;
}

}  // namespace kelmora::core
