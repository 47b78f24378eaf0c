/*
 * Opens a requested name relative to a descriptor of its home directory, so the kernel confines
 * the lookup instead of a text check. Both public functions go through OpenBeneath and then
 * Checked, which turns a raw descriptor into an owned one and refuses anything but a regular file.
 * Writing first probes the name, then either truncates the existing file or creates a new one.
 * Failures travel in errno as far as the public functions, which map them to a ServedOpen value.
 */
#include "served_file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace kelmora::tftp {
namespace {

int OpenHome(const std::string& home) {
    return ::open(home.empty() ? "." : home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Walks the name one component at a time without following any link: the
// fallback for kernels without openat2 (stricter: no links at all).
int OpenWalking(int dir, const std::string& relative, int flags, mode_t mode) {
    std::string rest = relative;
    // A duplicate, because cur is replaced at each level while dir still belongs to the caller.
    UniqueFd cur(::dup(dir));
    for (;;) {
        size_t start = rest.find_first_not_of('/');
        if (start == std::string::npos) {
            errno = EISDIR;
            return -1;
        }
        rest.erase(0, start);
        size_t end = rest.find('/');
        std::string part = rest.substr(0, end);
        if (part == "..") {
            // The same error openat2 gives for a path that leaves the directory.
            errno = EXDEV;
            return -1;
        }
        // Trailing slashes do not count as another component: in "a/b//", b is the last one and
        // gets the caller's flags.
        if (end == std::string::npos || rest.find_first_not_of('/', end) == std::string::npos)
            return ::openat(cur.get(), part.c_str(), flags | O_NOFOLLOW, mode);
        UniqueFd next(
            ::openat(cur.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid())
            return -1;
        cur = std::move(next);
        rest.erase(0, end);
    }
}

int OpenBeneath(const std::string& home, const std::string& relative, int flags, mode_t mode = 0) {
    UniqueFd dir(OpenHome(home));
    if (!dir.valid())
        return -1;
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    // openat2 rejects a nonzero mode when no file is to be created.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    std::string name = relative.empty() ? "." : relative;
    for (;;) {
        long fd = ::syscall(SYS_openat2, dir.get(), name.c_str(), &how, sizeof how);
        if (fd >= 0)
            return static_cast<int>(fd);
        // EAGAIN means the kernel could not rule out an escape while a rename or mount was going
        // on; trying again is the expected answer.
        if (errno == EINTR || errno == EAGAIN)
            continue;
        if (errno == ENOSYS)
            return OpenWalking(dir.get(), name, flags | O_CLOEXEC, mode);
        return -1;
    }
}

bool IsRegular(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Regular files only; the descriptor goes back to blocking mode.
ServedFile Checked(int fd, ServedOpen refused) {
    ServedFile out;
    // Ownership is taken before any test, so the descriptor is closed on the refusal path as well.
    out.fd = UniqueFd(fd);
    if (!out.fd.valid() || !IsRegular(fd)) {
        out.fd.Reset();
        out.result = refused;
        return out;
    }
    // O_NONBLOCK was needed only so that opening a named pipe would not wait.
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0)
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    out.result = ServedOpen::Opened;
    return out;
}

}  // namespace

ServedFile OpenServedForRead(const std::string& home, const std::string& relative) {
    return Checked(OpenBeneath(home, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY),
                   ServedOpen::NotFound);
}

ServedFile OpenServedForWrite(const std::string& home, const std::string& relative,
                              bool createAllowed, bool overwriteAllowed) {
    ServedFile out;
    // Anything at the name, readable or not, counts as existing.
    UniqueFd probe(OpenBeneath(home, relative, O_PATH | O_NOFOLLOW));
    if (probe.valid()) {
        if (!overwriteAllowed) {
            out.result = ServedOpen::Exists;
            return out;
        }
        out = Checked(OpenBeneath(home, relative, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY),
                      ServedOpen::Failed);
        // Truncating only after the check, instead of with O_TRUNC, leaves the contents alone
        // until the file is known to be regular.
        if (out.result == ServedOpen::Opened && ::ftruncate(out.fd.get(), 0) != 0) {
            out.fd.Reset();
            out.result = ServedOpen::Failed;
        }
        return out;
    }
    // errno still comes from the probe, so no call may be put in between. A missing parent folder
    // also gives ENOENT; creating then ends in Failed.
    if (errno != ENOENT) {
        out.result = ServedOpen::Failed;  // outside the home, a link loop, no access
        return out;
    }
    if (!createAllowed) {
        out.result = ServedOpen::CreateRefused;
        return out;
    }
    // Exclusive: a name that appears meanwhile (or a dangling link) is never replaced.
    return Checked(OpenBeneath(home, relative, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644),
                   ServedOpen::Failed);
}

}  // namespace kelmora::tftp
