#include "platform/bus_folder.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelmora::platform {

std::string ChooseBusFolder(const char* runtimeDir, uid_t uid, bool runUserIsOwn) {
    // A relative XDG_RUNTIME_DIR is invalid by the XDG rules: ignored.
    if (runtimeDir && runtimeDir[0] == '/')
        return std::string(runtimeDir) + "/kelmora";
    if (runUserIsOwn)
        return "/run/user/" + std::to_string(uid) + "/kelmora";
    return "/tmp/kelmora-" + std::to_string(uid);
}

namespace {

bool RunUserIsOwn(uid_t uid) {
    struct stat st {};
    const std::string path = "/run/user/" + std::to_string(uid);
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
}

std::string Refused(const std::string& folder, const std::string& why) {
    return "the folder " + folder + " for this user's local names is refused: " + why;
}

}  // namespace

BusFolder PrepareBusFolder() {
    const uid_t uid = ::geteuid();
    BusFolder out;
    out.path = ChooseBusFolder(std::getenv("XDG_RUNTIME_DIR"), uid, RunUserIsOwn(uid));
    if (::mkdir(out.path.c_str(), 0700) == 0) {
        // The umask may have taken more than group and others' rights.
        ::chmod(out.path.c_str(), 0700);
    } else if (errno != EEXIST) {
        out.problem = Refused(out.path, std::string("cannot create it: ") + std::strerror(errno));
        return out;
    }
    struct stat st {};
    if (::lstat(out.path.c_str(), &st) != 0) {
        out.problem = Refused(out.path, std::strerror(errno));
    } else if (S_ISLNK(st.st_mode)) {
        out.problem = Refused(out.path, "it is a symbolic link");
    } else if (!S_ISDIR(st.st_mode)) {
        out.problem = Refused(out.path, "it is not a folder");
    } else if (st.st_uid != uid) {
        out.problem = Refused(out.path, "it belongs to user " + std::to_string(st.st_uid) +
                                            ", not to user " + std::to_string(uid));
    } else if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        out.problem = Refused(out.path, std::string("other users have access (mode ") + mode + ")");
    }
    return out;
}

std::string WindowSocketFileName(std::string_view title) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(title.data()), title.size());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "w-";
    for (size_t i = 0; i < 16; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xF];
    }
    return out;
}

bool MakeBusAddress(std::string_view name, BusAddress* out, int* error, std::string* problem) {
    auto fail = [&](int e, std::string why) {
        if (error)
            *error = e;
        if (problem)
            *problem = std::move(why);
        return false;
    };
    BusFolder folder = PrepareBusFolder();
    if (!folder.problem.empty())
        return fail(EACCES, folder.problem);
    out->folder = folder.path;
    out->path = folder.path + "/";
    out->path.append(name);
    if (out->path.size() >= sizeof out->addr.sun_path)
        return fail(ENAMETOOLONG, Refused(folder.path, "the path " + out->path +
                                                           " is too long for a socket address"));
    std::memset(&out->addr, 0, sizeof out->addr);
    out->addr.sun_family = AF_UNIX;
    std::memcpy(out->addr.sun_path, out->path.data(), out->path.size());
    out->length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + out->path.size() + 1);
    if (error)
        *error = 0;
    return true;
}

std::string BusProblem(std::string_view name) {
    BusAddress unused;
    std::string problem;
    return MakeBusAddress(name, &unused, nullptr, &problem) ? std::string() : problem;
}

bool IsTrustedBusUid(uid_t uid) {
    return uid == 0 || uid == ::geteuid();
}

bool BusPeerIsTrusted(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && IsTrustedBusUid(cred.uid);
}

std::optional<uid_t> BusSocketOwner(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return std::nullopt;
    return st.st_uid;
}

}  // namespace kelmora::platform
