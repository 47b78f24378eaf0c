#include "tftp_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/private_files.h"
#include "platform/profile_ini.h"
#include "tftp/ini_section.h"

namespace kelmora::tftp {
namespace {

std::tm LocalTime(std::time_t t) {
    std::tm out{};
    ::localtime_r(&t, &out);
    return out;
}

// Appends to the day's file, created 0600; a link planted at its name (or
// anything but a regular file) is never written through.
FILE* OpenLogFile(const std::string& name) {
    const int fd = platform::OpenPrivateFile(name, O_APPEND);
    if (fd < 0)
        return nullptr;
    FILE* file = ::fdopen(fd, "a");
    if (!file)
        ::close(fd);
    return file;
}

}  // namespace

std::string EscapeControlBytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // The unsigned value matters where char is signed: UTF-8 bytes from 0x80 up would be
        // negative and get escaped as well. A newline becomes the four characters \x0A, which fill
        // hex together with the terminator.
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

std::string LogTimeStamp(const std::tm& t) {
    // Spelled out so that the process locale cannot change the log's format.
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[48];
    // tm_year counts from 1900, so 2024 is held as 124 and printed as 24.
    std::snprintf(buf, sizeof buf, "%02d-%s-%02d %02d:%02d:%02d", t.tm_mday, kMonths[t.tm_mon % 12],
                  t.tm_year % 100, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

TftpLogger::TftpLogger(Clock clock)
    : clock_(clock ? std::move(clock) : [] { return std::time(nullptr); }) {}

TftpLogger::~TftpLogger() {
    if (file_)
        std::fclose(file_);
}

bool TftpLogger::IsOpen() const {
    std::lock_guard lock(mutex_);
    return file_ != nullptr;
}

std::string TftpLogger::Open(const TftpFileNames& files, uint8_t level,
                             const std::string& pendingWarning) {
    {
        std::lock_guard lock(mutex_);
        files_ = files;
        level_ = level;
        if (level_ == 0)
            return "";
        // Another user who can write the folder could plant a link at
        // tomorrow's name and have the server append to a file of theirs.
        if (std::string problem = platform::FolderTrustProblem(files_.logFolder);
            !problem.empty()) {
            level_ = 0;
            return "refusing the log folder " + files_.logFolder + ": " + problem +
                   "; no log is written";
        }
        std::tm now = LocalTime(clock_());
        day_ = now.tm_yday;
        std::string name = files_.LogFileFor(now);
        file_ = OpenLogFile(name);
        // Without a log folder there is no log, as documented; anything else is said.
        if (!file_ && errno == ENOENT)
            return "";
        if (!file_)
            return "cannot open the log file " + name + ": " + std::strerror(errno) +
                   "; no log is written";
        WriteShortcut(name);
    }
    Log(std::string(kBanner) + " Starting..", 1);
    if (!pendingWarning.empty())
        Log(pendingWarning, 0);
    return "";
}

void TftpLogger::WriteShortcut(const std::string& logFile) {
    platform::WriteProfileString(files_.shortcutFile, "InternetShortcut", "URL", logFile);
    platform::WriteProfileString(files_.shortcutFile, "InternetShortcut", "IconIndex", "0");
    platform::WriteProfileString(files_.shortcutFile, "InternetShortcut", "IconFile", logFile);
}

void TftpLogger::Log(const std::string& text, int level) {
    Write(text, level);
}

void TftpLogger::LogRequest(uint32_t client, uint16_t port, const std::string& path,
                            const std::string& text, int level) {
    std::string who = "Client " + FormatIPv4(client) + ":" + std::to_string(port);
    std::string safeText = EscapeControlBytes(text);
    Write(path.empty() ? who + ", " + safeText
                       : who + " " + EscapeControlBytes(path) + ", " + safeText,
          level);
}

void TftpLogger::Write(const std::string& text, int level) {
    std::lock_guard lock(mutex_);
    if (!file_ || level > level_)
        return;
    std::tm now = LocalTime(clock_());
    if (now.tm_yday != day_) {
        day_ = now.tm_yday;
        std::string name = files_.LogFileFor(now);
        std::fprintf(file_, "Logging Continued on file %s\n", name.c_str());
        std::fclose(file_);
        file_ = OpenLogFile(name);
        if (!file_)
            return;
        std::fprintf(file_, "%s\n\n", kBanner);
        WriteShortcut(name);
    }
    std::fprintf(file_, "[%s] %s\n", LogTimeStamp(now).c_str(), text.c_str());
    std::fflush(file_);
}

}  // namespace kelmora::tftp
