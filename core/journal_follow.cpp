/*
 * Decides which journal lines pass a filter and turns the growing file into records, poll by poll.
 * The follower remembers the current file's inode and the offset behind its last whole line. Each
 * poll compares them with a stat and then does nothing, reads the appended bytes, or reads every
 * file again. Because the offset stops at whole lines, a half-written record is read again once
 * its newline is there.
 */
#include "core/journal_follow.h"

#include "core/journal_files.h"
#include "core/journal_record.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelmora::core {

namespace {

// Folds ASCII letters only, so the bytes of other UTF-8 characters stay as they are.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

}  // namespace

bool JournalTextPasses(std::string_view line, const JournalFilter& filter) {
    if (!filter.device.empty()) {
        const std::string device = NormalMac(filter.device);
        // The MAC may stand anywhere in the line, so a record that names it only in its details
        // passes too. A filter text that is no MAC excludes nothing here.
        if (!device.empty() && line.find(device) == std::string_view::npos)
            return false;
    }
    return filter.text.empty() || Lower(line).find(Lower(filter.text)) != std::string::npos;
}

bool JournalRecordPasses(const nlohmann::json& record, const JournalFilter& filter) {
    if (filter.category && record.value("category", "") != CategoryName(*filter.category))
        return false;
    if (filter.since) {
        double at = 0;
        // With a time limit set, a record whose time cannot be read is left out.
        if (!ParseTimeText(record.value("time", ""), &at) || at < *filter.since)
            return false;
    }
    return true;
}

std::vector<JournalLine> JournalLinesOf(std::string_view text, size_t* used) {
    std::vector<JournalLine> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos)
            break;  // still being written
        const std::string_view line = text.substr(at, nl - at);
        at = nl + 1;
        auto j = nlohmann::json::parse(line, nullptr, false);
        // A line that is no JSON object is skipped but still counts as used, so it is not read
        // again.
        if (!j.is_discarded() && j.is_object())
            out.push_back({std::string(line), std::move(j)});
    }
    *used = at;
    return out;
}

std::vector<JournalLine> JournalFollower::Poll(bool* restart, std::string* error) {
    *restart = false;
    struct stat st {};
    const bool exists = ::stat(path_.c_str(), &st) == 0;
    const uint64_t inode = exists ? uint64_t(st.st_ino) : 0;
    const uint64_t size = exists ? uint64_t(st.st_size) : 0;
    if (started_ && inode == inode_ && size == offset_)
        return {};  // nothing new: one stat a poll
    std::vector<JournalLine> out;
    // A new inode means the file was replaced, a size below the offset that it was cut. In both
    // cases the offset no longer fits the content.
    if (!started_ || inode != inode_ || size < offset_) {
        *restart = true;
        started_ = true;
        inode_ = inode;
        offset_ = 0;
        for (const JournalFileText& file : ReadJournalFiles(path_, error)) {
            size_t used = 0;
            std::vector<JournalLine> lines = JournalLinesOf(file.text, &used);
            // Only the current file sets the offset; rotated files are not followed. If it is
            // missing, the offset stays 0.
            if (file.name == path_)
                offset_ = used;
            for (JournalLine& l : lines)
                out.push_back(std::move(l));
        }
        return out;
    }
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot read " + path_ + ": " + std::strerror(errno);
        return {};
    }
    // Reads up to the size stat gave; what is appended meanwhile waits for the next poll.
    std::string text(size - offset_, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, off_t(offset_ + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    // The file may have shrunk since the stat, so only the bytes really read are parsed.
    text.resize(got);
    size_t used = 0;
    out = JournalLinesOf(text, &used);
    offset_ += used;
    return out;
}

}  // namespace kelmora::core
