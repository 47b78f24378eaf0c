/*
 * Reads and writes a file in blocks, converting line ends in text mode. BlockReader serves Read
 * from buffer_, where the bytes from pos_ up to len_ are still undelivered; Fill replaces them
 * once they are used up, or when a CR is the last of them. end_ ends reading until Rewind, Size or
 * Adopt clears it. BlockWriter keeps no data between calls, and its fd_ is either its own or
 * borrowed from staged_, which decides how Commit and Close let go of it.
 */
#include "block_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace kelmora::tftp {
namespace {

// Also the size used when SetBufferSize was never called, as bufferSize_ starts at 0.
constexpr size_t kMinBuffer = 4 * 1024;
constexpr uint8_t kCtrlZ = 26;
constexpr size_t kDirectRead = 8192;

// write may take fewer bytes than asked, so p advances by what went out until n reaches 0. On
// failure the bytes already written stay in the file.
bool WriteAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

BlockReader::~BlockReader() {
    Close();
}

bool BlockReader::Open(const std::string& path, bool textMode) {
    // Adopt runs even when open fails: the previous file is closed and fd_ becomes -1.
    Adopt(::open(path.c_str(), O_RDONLY | O_CLOEXEC), textMode);
    return fd_ >= 0;
}

void BlockReader::Adopt(int fd, bool textMode) {
    Close();
    fd_ = fd;
    text_ = textMode;
    end_ = false;
    pos_ = len_ = 0;
}

void BlockReader::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

std::optional<uint64_t> BlockReader::Size() {
    if (fd_ < 0)
        return std::nullopt;
    off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0)
        return std::nullopt;
    // The seek left the descriptor at the end, so the buffered bytes no longer match its position.
    // Rewind must come before the next Read that is to deliver data from the start.
    pos_ = len_ = 0;
    end_ = false;
    return static_cast<uint64_t>(end);
}

bool BlockReader::Rewind() {
    if (fd_ < 0)
        return false;
    pos_ = len_ = 0;
    // A Ctrl-Z sets this as well as the real end of the file.
    end_ = false;
    return ::lseek(fd_, 0, SEEK_SET) == 0;
}

void BlockReader::SetBufferSize(size_t bytes) {
    // Counts only while buffer_ is empty: Fill allocates once and keeps that size, for later files
    // too.
    bufferSize_ = bytes;
}

bool BlockReader::Fill() {
    pos_ = len_ = 0;
    if (buffer_.empty())
        buffer_.resize(std::max(bufferSize_, kMinBuffer));
    for (;;) {
        ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            end_ = true;
        // At the end of the file this is 0 and the call still succeeds, so Read checks len_
        // afterwards.
        len_ = static_cast<size_t>(got);
        return true;
    }
}

long BlockReader::Read(uint8_t* dst, size_t n) {
    if (fd_ < 0)
        return 0;
    size_t out = 0;
    while (out < n) {
        // Buffered bytes go out before the file is read again, which keeps the order when n
        // changes between calls.
        if (pos_ == len_) {
            if (end_)
                break;
            // Large binary blocks go straight from the file into the packet;
            // small ones are read several at a time.
            if (!text_ && n >= kDirectRead) {
                ssize_t got = ::read(fd_, dst + out, n - out);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    return -1;
                if (got == 0)
                    end_ = true;
                out += static_cast<size_t>(got);
                continue;
            }
            if (!Fill())
                return -1;
            if (len_ == 0)
                break;
        }
        if (!text_) {
            size_t take = std::min(n - out, len_ - pos_);
            std::memcpy(dst + out, buffer_.data() + pos_, take);
            pos_ += take;
            out += take;
            continue;
        }
        uint8_t c = buffer_[pos_];
        if (c == kCtrlZ) {
            // With the rest of the buffer dropped too, later calls return 0.
            end_ = true;
            pos_ = len_;
            break;
        }
        if (c == '\r') {
            // A CR counts only when no LF follows; look past the buffer's end.
            if (pos_ + 1 == len_) {
                if (end_) {
                    ++pos_;
                    dst[out++] = c;
                    continue;
                }
                // Fill overwrites the buffer, so the CR now exists only in c. If the file ends
                // here, len_ is 0 and the CR is delivered as data.
                if (!Fill())
                    return -1;
                if (len_ > 0 && buffer_[0] == '\n')
                    continue;  // the LF is taken next
                dst[out++] = c;
                continue;
            }
            // A CR before an LF is skipped without counting in out, so the pair fills one byte of
            // the block.
            ++pos_;
            if (buffer_[pos_] == '\n')
                continue;
            dst[out++] = c;
            continue;
        }
        dst[out++] = c;
        ++pos_;
    }
    return static_cast<long>(out);
}

BlockWriter::~BlockWriter() {
    Close();
}

bool BlockWriter::Create(const std::string& path, bool textMode) {
    Adopt(platform::OpenPrivateFile(path, O_TRUNC), textMode);
    return fd_ >= 0;
}

void BlockWriter::Adopt(int fd, bool textMode) {
    Close();
    fd_ = fd;
    text_ = textMode;
}

void BlockWriter::Adopt(platform::StagedFile staged, bool textMode) {
    Close();
    staged_ = std::move(staged);
    // Borrowed from staged_, so that Write needs no separate path for staged files.
    fd_ = staged_.fd();
    text_ = textMode;
}

int BlockWriter::Commit() {
    if (!staged_.valid()) {
        Close();
        return 0;
    }
    fd_ = -1;  // the staged file owns the descriptor
    return staged_.Commit();
}

bool BlockWriter::Write(const uint8_t* data, size_t n) {
    if (fd_ < 0)
        return false;
    if (!text_)
        return WriteAll(fd_, data, n);
    // A block of 512 bytes with 10 line feeds goes out as 522 bytes. The buffer is reused from
    // block to block.
    scratch_.clear();
    for (size_t i = 0; i < n; ++i) {
        if (data[i] == '\n')
            scratch_.push_back('\r');
        scratch_.push_back(data[i]);
    }
    return WriteAll(fd_, scratch_.data(), scratch_.size());
}

void BlockWriter::Close() {
    // The staged file closes its own descriptor; closing fd_ here as well would close it twice.
    if (staged_.valid())
        staged_.Discard();
    else if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

}  // namespace kelmora::tftp
