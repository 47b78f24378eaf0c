// The TFTP server's daily log: one file per local date in <folder>/log,
// switched at the first line of a new day, with a shortcut file that points
// at the current file. Lines above the configured level are dropped.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "tftp/tftp_files.h"

namespace kelmora::tftp {

inline constexpr const char* kBanner = "Harbeck TFTP Server Version 1.64";

class TftpLogger {
  public:
    using Clock = std::function<std::time_t()>;

    explicit TftpLogger(Clock clock = nullptr);
    TftpLogger(const TftpLogger&) = delete;
    TftpLogger& operator=(const TftpLogger&) = delete;
    ~TftpLogger();

    // Opens today's file when level > 0 (created 0600, never through a
    // link); writes the shortcut, the start line and the pending warning. A
    // file that cannot be opened means no log. Returns why there is no log:
    // the log folder is refused (another user owns it or can write it), or
    // the file cannot be opened (a link planted at its name, say).
    std::string Open(const TftpFileNames& files, uint8_t level, const std::string& pendingWarning);

    bool IsOpen() const;
    uint8_t level() const { return level_; }

    // "[time] text"
    void Log(const std::string& text, int level);
    // "[time] Client a.b.c.d:port path, text", or without the path when
    // empty; path and text come from the request and are escaped.
    void LogRequest(uint32_t clientNetworkOrder, uint16_t clientPort, const std::string& path,
                    const std::string& text, int level);

  private:
    void Write(const std::string& line, int level);
    void WriteShortcut(const std::string& logFile);

    Clock clock_;
    mutable std::mutex mutex_;
    TftpFileNames files_;
    uint8_t level_ = 0;
    FILE* file_ = nullptr;
    int day_ = -1;
};

// Text from the network as one log line: control bytes (and DEL) become
// "\xNN", so a name or a client's error text cannot start a line of its own.
std::string EscapeControlBytes(std::string_view text);

// The "%d-%b-%y %X" time stamp of a local time (C locale).
std::string LogTimeStamp(const std::tm& localTime);

}  // namespace kelmora::tftp
