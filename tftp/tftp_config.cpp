#include "tftp_config.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>

#include "platform/ascii_text.h"
#include "platform/ipv4_text.h"
#include "tftp/ini_section.h"
#include "tftp/served_folder.h"

namespace kelmora::tftp {
namespace {

using platform::EqualNoCase;

// Looks at the first letter alone: "Yes", "y" and "yellow" are true, while "1" and "true" are
// false.
bool YesValue(const std::string& v) {
    return !v.empty() && (v[0] == 'Y' || v[0] == 'y');
}

std::string WithSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/')
        dir.push_back('/');
    return dir;
}

}  // namespace

LoggingSection ReadLoggingSection(const std::string& iniFile) {
    LoggingSection out;
    IniSectionReader reader(iniFile, "LOGGING");
    if (!reader.ok())
        return out;
    // A section without a valid line means that errors are logged, whereas a missing one leaves
    // logging off. With several valid lines the last one wins, and an invalid line keeps the level
    // reached so far.
    out.level = kLogErrors;
    while (auto line = reader.Next()) {
        if (EqualNoCase(*line, "None"))
            out.level = kLogNone;
        else if (EqualNoCase(*line, "Errors"))
            out.level = kLogErrors;
        else if (EqualNoCase(*line, "All"))
            out.level = kLogAll;
        else
            out.pendingWarning = "Section [LOGGING], Invalid LogLevel: " + *line;
    }
    return out;
}

// Two forms exclude each other: "alias=path" entries, up to eight, or one bare path kept in
// homes[0] with an empty alias. Whichever form is stored first decides, and lines of the other
// form are ignored with a message.
void ReadHomeSection(const std::string& iniFile, const std::string& defaultHome, TftpConfig* config,
                     const ConfigLog& log, const std::vector<std::string>& guarded) {
    auto& homes = config->homes;
    // Returns true when the folder must not be served, and logs why. With no guarded folders the
    // check is skipped and nothing is refused.
    auto refused = [&](const std::string& target, const std::string& line) {
        std::string problem = guarded.empty() ? "" : ServedFolderProblem(target, guarded);
        if (!problem.empty())
            log("Section [HOME], " + problem + ", entry " + line + " ignored", 0);
        return !problem.empty();
    };
    IniSectionReader reader(iniFile, "HOME");
    while (auto line = reader.Next()) {
        IniEntry e = SplitEntry(*line, '=');
        bool bareStored = homes[0].alias.empty() && !homes[0].target.empty();
        if (!e.value.empty()) {
            if (bareStored) {
                log("Section [HOME], alias and bare path mixup, entry " + *line + " ignored", 1);
                continue;
            }
            if (e.name.find_first_of("/\\><.") != std::string::npos) {
                log("Section [HOME], invalid chars in alias " + e.name + ", entry ignored", 1);
                continue;
            }
            if (e.name.empty() || e.name.size() >= 64) {
                log("Section [HOME], alias name too large", 1);
                continue;
            }
            std::string target = WithSlash(e.value);
            // The final slash is already counted: a 254-character path without one grows to 255
            // and fits, while one of 255 grows to 256 and is ignored.
            if (target.size() > kMaxHomeTarget) {
                log("Section [HOME], directory name too large, entry " + *line + " ignored", 1);
                continue;
            }
            if (refused(target, *line))
                continue;
            // Slots fill from the front, so the stored aliases have all been compared by the time
            // the first free slot is reached and taken. A duplicate ends the search before that.
            for (auto& slot : homes) {
                if (!slot.target.empty() && EqualNoCase(slot.alias, e.name)) {
                    log("Section [HOME], Duplicate Entry: " + *line + " ignored", 1);
                    break;
                }
                if (slot.target.empty()) {
                    slot.alias = e.name;
                    slot.target = target;
                    break;
                }
            }
        } else if (homes[0].target.empty()) {
            std::string target = WithSlash(e.name);
            if (target.size() > kMaxHomeTarget) {
                log("Section [HOME], directory name too large, entry " + *line + " ignored", 1);
                continue;
            }
            if (refused(target, *line))
                continue;
            homes[0].alias.clear();
            homes[0].target = target;
        } else if (!homes[0].alias.empty()) {
            log("Section [HOME], alias and bare path mixup, entry " + *line + " ignored", 1);
        } else {
            log("Section [HOME], Duplicate Path: " + *line + " ignored", 1);
        }
    }
    // Also applies when the section had entries but none was accepted. The default passes the same
    // guarded-folder check, so homes can stay empty.
    if (homes[0].target.empty() && !defaultHome.empty() &&
        !refused(WithSlash(defaultHome), "(default) " + defaultHome)) {
        homes[0].alias.clear();
        homes[0].target = WithSlash(defaultHome);
    }
}

// sysconf returns -1 on failure, which the lower bound turns into 64. So 4 cores give 64, 80 give
// 80 and 128 give 100.
uint16_t DefaultThreadPoolSize() {
    constexpr long kAtLeast = 64;
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    return static_cast<uint16_t>(std::min(100L, std::max(kAtLeast, cores)));
}

void ReadOptionsSection(const std::string& iniFile, TftpConfig* config, const ConfigLog& log) {
    IniSectionReader reader(iniFile, "TFTP-OPTIONS");
    while (auto line = reader.Next()) {
        IniEntry e = SplitEntry(*line, '=');
        if (e.value.empty())
            continue;
        if (EqualNoCase(e.name, "blksize")) {
            uint32_t v = ParseDecimalU32(e.value);
            config->maxBlockSize = static_cast<uint16_t>(v < 512 ? 512 : v > 65503 ? 65503 : v);
        } else if (EqualNoCase(e.name, "windowsize")) {
            uint32_t v = ParseDecimalU32(e.value);
            config->maxWindowSize = static_cast<uint16_t>(v > 65535 ? 65535 : v);
        } else if (EqualNoCase(e.name, "threadpoolsize")) {
            uint16_t v = static_cast<uint16_t>(ParseDecimalU32(e.value));
            config->threadPoolSize = v > 100 ? 100 : v;
        } else if (EqualNoCase(e.name, "maxtransfers")) {
            uint32_t v = ParseDecimalU32(e.value);
            config->maxTransfers = v == 0 ? 1 : v > 10000 ? 10000 : v;
        } else if (EqualNoCase(e.name, "maxperclient")) {
            uint32_t v = ParseDecimalU32(e.value);
            config->maxPerClient = v == 0 ? 1 : v > 10000 ? 10000 : v;
        } else if (EqualNoCase(e.name, "maxtimeout")) {
            uint32_t v = ParseDecimalU32(e.value);
            config->maxTimeout = static_cast<uint16_t>(v == 0 ? 1 : v > 255 ? 255 : v);
        } else if (EqualNoCase(e.name, "stalltimeout")) {
            uint32_t v = ParseDecimalU32(e.value);
            config->stallTimeout = static_cast<uint16_t>(v == 0 ? 1 : v > 3600 ? 3600 : v);
        } else if (EqualNoCase(e.name, "maxmemory")) {
            uint32_t v = ParseDecimalU32(e.value);
            config->maxMemoryMiB = v == 0 ? 1 : v > 4096 ? 4096 : v;
        } else if (EqualNoCase(e.name, "timeout")) {
            uint16_t v = static_cast<uint16_t>(ParseDecimalU32(e.value));
            config->defaultTimeout = v == 0 ? 1 : v > 255 ? 255 : v;
        } else if (EqualNoCase(e.name, "Read")) {
            config->readAllowed = YesValue(e.value);
        } else if (EqualNoCase(e.name, "Write")) {
            config->writeAllowed = YesValue(e.value);
        } else if (EqualNoCase(e.name, "Overwrite")) {
            config->overwriteAllowed = YesValue(e.value);
        } else if (EqualNoCase(e.name, "port-range")) {
            auto dash = e.value.find('-');
            std::string first = e.value.substr(0, dash);
            bool ok = false;
            if (dash != std::string::npos) {
                int64_t lo = static_cast<int32_t>(ParseDecimalU32(first));
                int64_t hi = static_cast<int32_t>(ParseDecimalU32(e.value.substr(dash + 1)));
                ok = lo >= 1024 && lo <= 65534 && hi >= 1024 && hi <= 65534 && lo <= hi;
                if (ok) {
                    config->minPort = static_cast<int32_t>(lo);
                    config->maxPort = static_cast<int32_t>(hi);
                }
            }
            if (!ok) {
                config->minPort = config->maxPort = 0;
                log("Invalid port range " + first, 1);
            }
        } else {
            log("Warning: unknown option " + e.name + ", ignored", 1);
        }
    }
}

void ReadAllowedClientsSection(const std::string& iniFile, TftpConfig* config,
                               const ConfigLog& log) {
    IniSectionReader reader(iniFile, "ALLOWED-CLIENTS");
    int stored = 0;
    while (auto line = reader.Next()) {
        if (stored >= kMaxClientRanges)
            continue;
        IniEntry e = SplitEntry(*line, '-');
        uint32_t first = ntohl(ParseInetAddr(e.name));
        uint32_t last = e.value.empty() ? first : ntohl(ParseInetAddr(e.value));
        // A first address of 0 must not be stored: it marks a free slot and would hide the ranges
        // after it.
        bool valid =
            first != 0 && first != 0xFFFFFFFFu && last != 0 && last != 0xFFFFFFFFu && first <= last;
        if (!valid) {
            log("Section [ALLOWED-CLIENTS] Invalid entry " + *line + " in ini file, ignored", 1);
            continue;
        }
        config->clientRanges[stored++] = {first, last};
    }
}

namespace {

// Every number of a dotted quad is an octet: above 255 the C library's
// parser answers 255.255.255.255, a broadcast address no socket can serve.
bool OctetsFit(std::string_view quad) {
    uint32_t octet = 0;
    for (char c : quad) {
        if (c == '.') {
            octet = 0;
        } else if ((octet = octet * 10 + static_cast<uint32_t>(c - '0')) > 255) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<ListenEntry> ReadListenOnSection(const std::string& iniFile, TftpConfig* config,
                                             const ConfigLog& log) {
    std::vector<ListenEntry> out;
    IniSectionReader reader(iniFile, "LISTEN-ON");
    while (auto line = reader.Next()) {
        config->listenOnGiven = true;
        if (out.size() >= kMaxListen)
            continue;
        IniEntry e = SplitEntry(*line, ':');
        uint16_t port =
            e.value.empty() ? kTftpPort : static_cast<uint16_t>(ParseDecimalU32(e.value));
        if (!IsDottedQuad(e.name) || !OctetsFit(e.name)) {
            log("Warning: Section [LISTEN-ON], Invalid Interface Address " + *line + ", ignored",
                1);
            continue;
        }
        uint32_t address = ParseInetAddr(e.name);
        if (address == 0) {
            if (out.empty())
                out.push_back({0, port});
            else
                out[0] = {0, port};
            break;
        }
        bool known = false;
        for (const auto& l : out)
            known = known || l.address == address;
        if (!known)
            out.push_back({address, port});
    }
    return out;
}

std::vector<std::string> ServedFolderLines(const TftpConfig& c,
                                           const std::string& firmwareDirectory) {
    std::vector<std::string> out;
    // Without aliases the firmware directory is what requests read, once
    // there is one.
    if (!c.AliasMode() && !firmwareDirectory.empty()) {
        out.push_back("alias / is mapped to " + firmwareDirectory);
        return out;
    }
    for (const auto& h : c.homes)
        if (!h.target.empty())
            out.push_back("alias /" + h.alias + " is mapped to " + h.target);
    return out;
}

std::vector<std::string> SummaryLines(const TftpConfig& c, const std::string& firmwareDirectory) {
    std::vector<std::string> out;
    out.push_back("starting TFTP service");
    for (auto& line : ServedFolderLines(c, firmwareDirectory))
        out.push_back(std::move(line));
    bool any = false;
    for (const auto& r : c.clientRanges) {
        if (r.first == 0)
            break;
        any = true;
        out.push_back("permitted clients: " + platform::Ipv4Text(r.first) + "-" +
                      platform::Ipv4Text(r.last));
    }
    if (!any)
        out.push_back("permitted clients: all");
    if (c.minPort == 0)
        out.push_back("server port range: all");
    else
        out.push_back("server port range: " + std::to_string(c.minPort) + "-" +
                      std::to_string(c.maxPort));
    out.push_back("max blksize: " + std::to_string(c.maxBlockSize));
    out.push_back("default blksize: 512");
    out.push_back("max windowsize: " + std::to_string(c.maxWindowSize));
    out.push_back("default timeout: " + std::to_string(c.defaultTimeout));
    auto yn = [](bool b) { return std::string(b ? "Yes" : "No"); };
    out.push_back("file read allowed: " + yn(c.readAllowed));
    out.push_back("file create allowed: " + yn(c.writeAllowed));
    out.push_back("file overwrite allowed: " + yn(c.overwriteAllowed));
    out.push_back(std::string("logging: ") + (c.logLevel == kLogAll ? "all" : "errors"));
    return out;
}

bool ClientAllowed(const TftpConfig& config, uint32_t address) {
    if (config.clientRanges[0].first == 0)
        return true;
    for (const auto& r : config.clientRanges) {
        if (r.first == 0)
            break;
        if (address >= r.first && address <= r.last)
            return true;
    }
    return false;
}

}  // namespace kelmora::tftp
