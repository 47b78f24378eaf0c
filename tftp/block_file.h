// Files as a transfer reads and writes them, block by block. In text mode
// ("netascii"/"ascii") the bytes are converted the way the Windows C runtime
// converts text files, which the devices' tools expect: on reading CR LF
// becomes LF and a Ctrl-Z ends the data; on writing LF becomes CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/private_files.h"

namespace kelmora::tftp {

class BlockReader {
  public:
    BlockReader() = default;
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;
    ~BlockReader();

    // False (errno set) when the file cannot be opened for reading.
    bool Open(const std::string& path, bool textMode);
    // Takes over a descriptor opened for reading.
    void Adopt(int fd, bool textMode);
    bool IsOpen() const { return fd_ >= 0; }
    void Close();
    // Size on disk (seek to the end); nullopt when it cannot be found.
    std::optional<uint64_t> Size();
    // Back to the start; false when the seek fails.
    bool Rewind();
    // Read-ahead size, at least five blocks; allocated at the first read that
    // needs it. Blocks of 8 KiB and more go straight into the caller's buffer.
    void SetBufferSize(size_t bytes);
    // Fills dst with up to n bytes; fewer only at the end of the data.
    // -1 (errno set) on a read error.
    long Read(uint8_t* dst, size_t n);

  private:
    bool Fill();
    int fd_ = -1;
    bool text_ = false;
    bool end_ = false;
    std::vector<uint8_t> buffer_;
    size_t bufferSize_ = 0;
    size_t pos_ = 0, len_ = 0;
};

class BlockWriter {
  public:
    BlockWriter() = default;
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;
    ~BlockWriter();

    // Creates or truncates the file; false (errno set) on failure.
    bool Create(const std::string& path, bool textMode);
    // Takes over a descriptor opened for writing.
    void Adopt(int fd, bool textMode);
    // Takes over a staged file: written under no name until Commit().
    void Adopt(platform::StagedFile staged, bool textMode);
    bool IsOpen() const { return fd_ >= 0; }
    // False (errno set) when not every byte could be written.
    bool Write(const uint8_t* data, size_t n);
    // Puts a staged file in place under its name and closes it; 0, or the
    // errno why not (the file is then gone). 0 for a plain descriptor.
    int Commit();
    // Closes; a staged file that was not committed is dropped.
    void Close();

  private:
    platform::StagedFile staged_;
    int fd_ = -1;
    bool text_ = false;
    std::vector<uint8_t> scratch_;
};

}  // namespace kelmora::tftp
