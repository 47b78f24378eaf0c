// The TFTP server's settings: the record the server reads, and the readers
// of the settings file's sections with their defaults, limits and warnings.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelmora::tftp {

inline constexpr int kMaxHomes = 8;
inline constexpr int kMaxClientRanges = 32;
inline constexpr int kMaxListen = 8;
inline constexpr uint16_t kTftpPort = 69;
// Longest home directory, including its final "/".
inline constexpr size_t kMaxHomeTarget = 255;

// The number of cores, at least 64 and at most 100.
uint16_t DefaultThreadPoolSize();

struct TftpHome {
    std::string alias;   // 1-63 characters, or empty for the bare form
    std::string target;  // ends with "/"; empty marks a free slot
};

struct TftpClientRange {
    uint32_t first = 0;  // host byte order
    uint32_t last = 0;
};

enum LogLevel : uint8_t { kLogNone = 0, kLogErrors = 1, kLogAll = 2 };

struct TftpConfig {
    std::array<TftpHome, kMaxHomes> homes;
    std::array<TftpClientRange, kMaxClientRanges> clientRanges;
    bool readAllowed = true;
    bool writeAllowed = false;
    bool overwriteAllowed = false;
    int32_t minPort = 0;
    int32_t maxPort = 0;
    uint8_t logLevel = kLogNone;
    bool listenOnGiven = false;
    uint16_t maxBlockSize = 65464;
    uint16_t defaultTimeout = 3;
    // Largest "windowsize" granted (blocks sent per acknowledgement); 0
    // leaves the option unanswered, so every transfer is lock-step.
    uint16_t maxWindowSize = 64;
    // At least 64 transfer threads (one per core beyond that), so that a
    // group of up to 64 devices gets a thread per transfer: sending a datagram
    // costs the kernel's whole delivery, and with fewer threads than
    // transfers those costs queue up behind each other. An idle thread
    // sleeps without a deadline.
    uint16_t threadPoolSize = DefaultThreadPoolSize();
    // Transfers served at once (1-10000); further requests wait in the
    // listening socket's queue until one ends.
    uint32_t maxTransfers = 1000;
    // Transfers one client address may run at once (1-10000): one host
    // cannot take the slots of the others.
    uint32_t maxPerClient = 8;
    // Largest "timeout" granted to a client (1-255 seconds).
    uint16_t maxTimeout = 10;
    // A transfer that makes no progress (no new block acknowledged or
    // received) for this long ends with "Timeout" (1-3600 seconds).
    uint16_t stallTimeout = 30;
    // Block buffers of all transfers together, in MiB (1-4096): when they
    // reach it, new transfers get smaller windows and blocks. 64 devices
    // with windows of 4 blocks of 65464 bytes take 21 MiB.
    uint32_t maxMemoryMiB = 32;

    bool AliasMode() const { return !homes[0].alias.empty(); }
};

struct ListenEntry {
    uint32_t address = 0;  // network byte order
    uint16_t port = 0;
};

// Receives a warning or summary line and its level (see TftpLogger).
using ConfigLog = std::function<void(const std::string& text, int level)>;

// The level and pending warning a LOGGING section gives (none without one).
struct LoggingSection {
    uint8_t level = kLogNone;
    std::string pendingWarning;  // logged at level 0 once the log is open
};
LoggingSection ReadLoggingSection(const std::string& iniFile);

// HOME, TFTP-OPTIONS and ALLOWED-CLIENTS, in that order, into config.
// defaultHome (ending with "/", or empty for none) fills homes[0] when the
// section gives none. A directory that is or contains one of the guarded
// folders is refused: its entry is ignored with a level-0 message (written
// whenever a log is open; the server also prints it).
void ReadHomeSection(const std::string& iniFile, const std::string& defaultHome, TftpConfig* config,
                     const ConfigLog& log, const std::vector<std::string>& guarded = {});
void ReadOptionsSection(const std::string& iniFile, TftpConfig* config, const ConfigLog& log);
void ReadAllowedClientsSection(const std::string& iniFile, TftpConfig* config,
                               const ConfigLog& log);

// LISTEN-ON: sets config->listenOnGiven when an entry line exists.
std::vector<ListenEntry> ReadListenOnSection(const std::string& iniFile, TftpConfig* config,
                                             const ConfigLog& log);

// The "alias /A is mapped to DIR" lines: the folders requests are served
// from. In the bare form a firmware directory, once handed over, is the one.
std::vector<std::string> ServedFolderLines(const TftpConfig& config,
                                           const std::string& firmwareDirectory = "");
// The start-up summary lines, each logged at level 1.
std::vector<std::string> SummaryLines(const TftpConfig& config,
                                      const std::string& firmwareDirectory = "");

// True when clientRanges is empty or holds the address (host byte order).
bool ClientAllowed(const TftpConfig& config, uint32_t hostOrderAddress);

}  // namespace kelmora::tftp
