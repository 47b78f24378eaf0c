/*
 * Runs the firmware library on one file and renders the outcome. InspectFile converts the path,
 * calls the library and either fills in the texts or, for a negative result, an error message.
 * FormatJson takes both outcomes, whereas FormatText shows no error and is meant for results of 0
 * or more.
 */
#include "inspection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "managed_qorvelCPUtypeCheck.h"
#include "utf16_path.h"

namespace kelmora::fwinspect_tool {

namespace {

// 33554432 bytes. It has to equal the library's own buffer size, because the partial flag is
// worked out from it here.
constexpr int64_t kBufferSize = 0x2000000;

// The library only says that a file could not be opened; the reason comes
// from looking at the path again.
std::string WhyNotOpened(const std::string& file) {
    // Tested first to give a clearer message than the "no such file" that stat would report.
    if (file.empty())
        return "cannot open: empty file name";
    struct stat st {};
    // stat follows symbolic links, so a dangling link is reported as a missing file.
    if (stat(file.c_str(), &st) != 0)
        return std::string("cannot open: ") + std::strerror(errno);
    if (S_ISDIR(st.st_mode))
        return "cannot open: is a directory";
    if (!S_ISREG(st.st_mode))
        return "cannot open: not a regular file";
    // Opening again brings out reasons stat cannot see, such as missing read permission.
    // O_NONBLOCK avoids hanging should the path have become a FIFO since the stat.
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::string("cannot open: ") + std::strerror(errno);
    close(fd);
    // The path opens now, so the cause of the earlier failure can no longer be told.
    return "cannot open";
}

std::string ErrorMessage(int32_t result, const std::string& file) {
    switch (result) {
        case MANAGED_QORVEL_BAD_MAGIC:
            return "not a firmware image: the trailer's magic is not 0xADFACADE";
        case MANAGED_QORVEL_TOO_SHORT:
            return "not a firmware image: shorter than 1048576 bytes (1 MiB)";
        case MANAGED_QORVEL_TRAILER_UNREAD:
            return "the 37-byte trailer could not be read";
        case MANAGED_QORVEL_OPEN_FAILED:
            return WhyNotOpened(file);
        case MANAGED_QORVEL_OTHER_FAILURE:
            return "unexpected failure while opening or reading the file (out of memory?)";
        default:
            return "unknown result " + std::to_string(result);
    }
}

}  // namespace

Inspection InspectFile(const std::string& file) {
    // Zeroed at the start, so a failed inspection carries version 0, empty texts and partial false
    // unless the library wrote a version.
    Inspection r{};
    r.file = file;
    std::u16string path = PathToUtf16(file);
    char16_t name[MANAGED_QORVEL_FW_NAME_UNITS] = {};
    char16_t suffix[MANAGED_QORVEL_SUB_VER_UNITS] = {};
    // The name goes with its length but the suffix does not, so the suffix array must keep the
    // size of the library's constant.
    r.result = managed_qorvelCPUtypeCheck_test(path.c_str(), name, MANAGED_QORVEL_FW_NAME_UNITS,
                                               &r.version, suffix);
    if (r.result < 0) {
        r.error = ErrorMessage(r.result, file);
        return r;
    }
    r.name = Utf16ToUtf8(name);
    r.suffix = Utf16ToUtf8(suffix);
    struct stat st {};
    // A file of exactly 32 MiB is whole; one byte more makes it partial. If stat fails, the flag
    // stays false and the inspection still counts.
    r.partial = stat(file.c_str(), &st) == 0 && st.st_size > kBufferSize;
    return r;
}

std::string VersionText(uint32_t v) {
    return std::to_string(v >> 24) + "." + std::to_string(v >> 16 & 0xFF) + "." +
           std::to_string(v >> 8 & 0xFF) + "." + std::to_string(v & 0xFF);
}

std::string FormatText(const Inspection& r) {
    auto orNone = [](const std::string& s) { return s.empty() ? std::string("(none)") : s; };
    // Any other result of 0 or more is shown as compressed. FormatJson repeats this test, so
    // change both together.
    bool plain = r.result == 176 || r.result == 177;
    std::string out = r.file + "\n";
    out += "  CPU type  " + std::to_string(r.result) +
           (plain ? " (plain image)\n" : " (compressed image)\n");
    out += "  name      " + orNone(r.name) + "\n";
    out += "  version   " + VersionText(r.version) + "\n";
    out += "  suffix    " + orNone(r.suffix) + "\n";
    // Needs both to be missing: a name with version 0, or a version without a name, gets no note.
    if (r.name.empty() && r.version == 0)
        out += "  note      no usable version tag found\n";
    if (r.partial)
        out += "  note      larger than 32 MiB: only the first 32 MiB were searched\n";
    return out;
}

std::string FormatJson(const Inspection& r) {
    // The ordered type keeps the keys in the order they are set here; the plain json type would
    // sort them.
    nlohmann::ordered_json j;
    j["file"] = r.file;
    j["result"] = r.result;
    // Failures carry "error" in place of the detail keys; "result" is present either way, so a
    // reader can branch on its sign.
    if (r.result < 0) {
        j["error"] = r.error;
    } else {
        j["cpu_type"] = r.result;
        j["compressed"] = !(r.result == 176 || r.result == 177);
        j["name"] = r.name;
        j["version"] = VersionText(r.version);
        j["version_number"] = r.version;
        j["suffix"] = r.suffix;
        j["partial"] = r.partial;
    }
    // File names need not be UTF-8; replace what is not rather than fail.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kelmora::fwinspect_tool
