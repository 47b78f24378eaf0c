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
    // An upload still being written, or left by a server that was killed.
    if (platform::IsStagedName(relative))
        return ServedFile{};
    return Checked(OpenBeneath(home, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY),
                   ServedOpen::NotFound);
}

ServedFile OpenServedForWrite(const std::string& home, const std::string& relative,
                              bool createAllowed, bool overwriteAllowed,
                              platform::StagedFile::Staging staging) {
    using Placement = platform::StagedFile::Placement;
    ServedFile out;
    out.result = ServedOpen::Failed;
    if (platform::IsStagedName(relative))
        return out;
    Placement placement = Placement::Exclusive;
    // Anything at the name, readable or not, counts as existing.
    UniqueFd probe(OpenBeneath(home, relative, O_PATH | O_NOFOLLOW));
    if (probe.valid()) {
        if (!overwriteAllowed) {
            out.result = ServedOpen::Exists;
            return out;
        }
        // Replaced only where it could be written in place: a regular file
        // the user may write, never a link, pipe or folder.
        if (Checked(OpenBeneath(home, relative, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY),
                    ServedOpen::Failed)
                .result != ServedOpen::Opened)
            return out;
        placement = Placement::Replace;
    } else if (errno != ENOENT) {
        return out;  // outside the home, a link loop, no access
    } else if (!createAllowed) {
        out.result = ServedOpen::CreateRefused;
        return out;
    }
    // Staged in the folder the name is in, so that it is put in place by a
    // link or a rename within one file system.
    if (relative.empty() || relative.back() == '/')
        return out;  // names a folder
    const size_t slash = relative.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : relative.substr(0, slash);
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    UniqueFd dir(folder.find_first_not_of('/') == std::string::npos
                     ? OpenHome(home)
                     : OpenBeneath(home, folder, O_PATH | O_DIRECTORY));
    out.staged = platform::StagedFile::Begin(std::move(dir), name, placement, staging);
    if (out.staged.valid())
        out.result = ServedOpen::Opened;
    return out;
}

}  // namespace kelmora::tftp
