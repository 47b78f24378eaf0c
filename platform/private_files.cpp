/*
 * Creates folders and files with private modes and puts finished content in place under its final
 * name. A StagedFile goes through Begin, writing to its descriptor, and Commit; until Commit the
 * data sits in an unnamed file or under a hidden name in the target folder, and Discard or the
 * destructor drops it. The member hidden_ ties these steps together: when it is not empty, there
 * is a directory entry that must be renamed or removed. WritePrivateFile runs the whole sequence
 * for one text, while OpenPrivateFile works directly on the final name.
 */
#include "platform/private_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

namespace kelmora::platform {
namespace {

std::string RandomStagedName() {
    unsigned char bytes[8] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != sizeof bytes) {
        // No entropy yet: the exclusive create below still never reuses a name.
        static unsigned counter = 0;
        const unsigned long long v =
            (static_cast<unsigned long long>(::getpid()) << 32) ^ ++counter ^ ::time(nullptr);
        std::memcpy(bytes, &v, sizeof bytes);
    }
    std::string name(kStagedPrefix);
    // Each byte becomes two hex digits, high half first, so 0xA7 adds "a7" and the 8 bytes add 16
    // characters to the prefix.
    for (unsigned char b : bytes) {
        static const char kHex[] = "0123456789abcdef";
        name += kHex[b >> 4];
        name += kHex[b & 15];
    }
    return name;
}

// A fresh hidden name in folder: created exclusively (mode 0600) when fd is
// -1, else fd's file linked under it.
int StageUnder(int folder, int fd, std::string* hidden) {
    // Only a name that is already taken leads to another try; other errors end the loop at once.
    // The result is a new descriptor when creating and 0 when linking. After a failure *hidden
    // still holds the last name tried, so callers must clear it, or Discard would unlink a file
    // that is not theirs.
    for (int tries = 0; tries < 64; ++tries) {
        *hidden = RandomStagedName();
        if (fd < 0) {
            const int made =
                ::openat(folder, hidden->c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
            if (made >= 0 || errno != EEXIST)
                return made;
        } else {
            if (::linkat(fd, "", folder, hidden->c_str(), AT_EMPTY_PATH) == 0)
                return 0;
            if (errno != EEXIST) {
                const std::string self = "/proc/self/fd/" + std::to_string(fd);
                if (::linkat(AT_FDCWD, self.c_str(), folder, hidden->c_str(), AT_SYMLINK_FOLLOW) ==
                    0)
                    return 0;
            }
            if (errno != EEXIST)
                return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

// Links an unnamed file under name; EEXIST when the name is taken.
int LinkUnnamed(int fd, int folder, const std::string& name) {
    // AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH; /proc/self/fd does the same for anyone.
    if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    if (errno == EEXIST)
        return EEXIST;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    // The error is the return value here, unlike StageUnder, which returns -1 and leaves it in
    // errno.
    return errno;
}

}  // namespace

bool MakePrivateFolders(const std::string& folder, std::string* error) {
    // Creates the path one prefix at a time: "/a/b" stops at cut 2 for "/a" and at cut 4 for
    // "/a/b". Starting at 1 skips a leading slash, and an empty path creates nothing and succeeds.
    // Folders that already exist keep their mode.
    for (size_t cut = 1; cut <= folder.size(); ++cut) {
        if (cut < folder.size() && folder[cut] != '/')
            continue;
        const std::string part = folder.substr(0, cut);
        if (::mkdir(part.c_str(), kPrivateFolderMode) == 0) {
            // The umask may have taken bits away (or, for 0700, none): set exactly.
            UniqueFd made(::open(part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (made.valid())
                ::fchmod(made.get(), kPrivateFolderMode);
            continue;
        }
        if (errno == EEXIST) {
            struct stat st {};
            if (::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                continue;
            *error = part + " is not a folder";
            return false;
        }
        *error = "cannot create " + part + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string FolderOwnerProblem(unsigned ownerUid, unsigned mode, unsigned self) {
    if (ownerUid != self && ownerUid != 0)
        return "it belongs to another user (uid " + std::to_string(ownerUid) + ")";
    // Write permission for group or others is enough to object: 0775 leaves 0020 after the mask
    // and is reported, 0755 leaves nothing. The 07777 mask below removes the file type bits from
    // the text, so 040775 prints as 0775.
    if (mode & (S_IWGRP | S_IWOTH)) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", mode & 07777);
        return std::string("other users can write to it (mode ") + octal + ")";
    }
    return "";
}

std::string FolderTrustProblem(const std::string& folder) {
    struct stat st {};
    // A path that cannot be read or is not a folder also gives the empty answer, so callers cannot
    // take it as proof that the folder exists.
    if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "";
    return FolderOwnerProblem(st.st_uid, st.st_mode, ::geteuid());
}

int OpenPrivateFile(const std::string& path, int flags) {
    // Of the caller's flags only O_APPEND and, further down, O_TRUNC have an effect; the file is
    // opened for writing whatever else is passed.
    const int base = O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | (flags & O_APPEND);
    // Exclusive creation comes first, so success means the file is new; only EEXIST leads on to
    // opening what is already there.
    int fd = ::open(path.c_str(), base | O_CREAT | O_EXCL, kPrivateFileMode);
    if (fd >= 0) {
        ::fchmod(fd, kPrivateFileMode);
        return fd;
    }
    if (errno != EEXIST)
        return -1;
    // O_NONBLOCK: a named pipe at the name is refused, not waited on.
    fd = ::open(path.c_str(), base | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st {};
    // The check looks at the opened descriptor, not the path, so the name cannot be switched to
    // another file between check and use.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    ::fcntl(fd, F_SETFL, base & O_APPEND);
    // Truncation waits until the file is known to be a regular one, which is why O_TRUNC is not
    // part of the open itself.
    if ((flags & O_TRUNC) && ::ftruncate(fd, 0) != 0) {
        const int code = errno;
        ::close(fd);
        errno = code;
        return -1;
    }
    return fd;
}

bool IsStagedName(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return last.substr(0, kStagedPrefix.size()) == kStagedPrefix;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      fd_(std::move(other.fd_)),
      name_(std::move(other.name_)),
      hidden_(std::exchange(other.hidden_, std::string())),
      placement_(other.placement_) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        // The file staged here so far is dropped first; overwriting hidden_ would lose the name
        // needed to remove it.
        Discard();
        folder_ = std::move(other.folder_);
        fd_ = std::move(other.fd_);
        name_ = std::move(other.name_);
        hidden_ = std::exchange(other.hidden_, std::string());
        placement_ = other.placement_;
    }
    return *this;
}

StagedFile::~StagedFile() {
    Discard();
}

StagedFile StagedFile::Begin(UniqueFd folder, const std::string& name, Placement placement,
                             Staging staging) {
    StagedFile out;
    if (!folder.valid() || name.empty() || name.find('/') != std::string::npos) {
        // An invalid folder keeps the errno of the failed open that the path overload passes in.
        errno = folder.valid() ? EINVAL : errno;
        return out;
    }
    if (staging == Staging::Unnamed) {
        const int fd =
            ::openat(folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kPrivateFileMode);
        // Only a file system without O_TMPFILE falls back; other errors are the folder's.
        if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR)
            return out;
        out.fd_ = UniqueFd(fd);
    }
    // An invalid descriptor here means either that a named staging was asked for or that O_TMPFILE
    // is not supported. From now on, an empty hidden_ tells Commit that the file has no name yet.
    if (!out.fd_.valid()) {
        const int fd = StageUnder(folder.get(), -1, &out.hidden_);
        if (fd < 0) {
            out.hidden_.clear();
            return out;
        }
        out.fd_ = UniqueFd(fd);
    }
    ::fchmod(out.fd_.get(), kPrivateFileMode);
    out.folder_ = std::move(folder);
    out.name_ = name;
    out.placement_ = placement;
    return out;
}

StagedFile StagedFile::Begin(const std::string& path, Placement placement) {
    // "x/y/a" splits into "x/y" and "a", "/a" into "/" and "a", and a bare "a" into "." and "a". A
    // path ending in a slash leaves an empty name, which the other Begin refuses with EINVAL.
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return Begin(UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), name,
                 placement);
}

int StagedFile::Commit() {
    if (!fd_.valid())
        return EBADF;
    int code = 0;
    // Syncing before the name appears keeps it from pointing at data not yet written out. EINVAL
    // is tolerated because it means the file does not support syncing.
    if (::fsync(fd_.get()) != 0 && errno != EINVAL)
        code = errno;
    if (code == 0 && hidden_.empty()) {
        // A hard link never replaces an existing name, so Exclusive can link straight to the final
        // one and skip the rename below. Replace needs a hidden name first, because only a rename
        // can take over an existing entry.
        if (placement_ == Placement::Exclusive) {
            code = LinkUnnamed(fd_.get(), folder_.get(), name_);
        } else if (StageUnder(folder_.get(), fd_.get(), &hidden_) != 0) {
            code = errno;
            hidden_.clear();
        }
    }
    if (code == 0 && !hidden_.empty()) {
        if (placement_ == Placement::Replace) {
            if (::renameat(folder_.get(), hidden_.c_str(), folder_.get(), name_.c_str()) != 0)
                code = errno;
        } else if (::renameat2(folder_.get(), hidden_.c_str(), folder_.get(), name_.c_str(),
                               RENAME_NOREPLACE) != 0) {
            code = errno;
            // A file system without RENAME_NOREPLACE: a hard link never replaces either.
            if (code == EINVAL) {
                // The link leaves the file with two names, so the hidden one is removed once the
                // final one exists.
                code =
                    ::linkat(folder_.get(), hidden_.c_str(), folder_.get(), name_.c_str(), 0) == 0
                        ? 0
                        : errno;
                if (code == 0)
                    ::unlinkat(folder_.get(), hidden_.c_str(), 0);
            }
        }
        // After success the hidden name no longer exists; after a failure it stays set so that
        // Discard removes the file.
        if (code == 0)
            hidden_.clear();
    }
    // Runs on success too, so a StagedFile commits once and a second call returns EBADF.
    Discard();
    return code;
}

void StagedFile::Discard() {
    // The unlink is relative to folder_, so it must happen before that descriptor is reset.
    if (!hidden_.empty() && folder_.valid())
        ::unlinkat(folder_.get(), hidden_.c_str(), 0);
    hidden_.clear();
    fd_.Reset();
    folder_.Reset();
}

bool WritePrivateFile(const std::string& path, std::string_view text) {
    StagedFile file = StagedFile::Begin(path, StagedFile::Placement::Replace);
    if (!file.valid())
        return false;
    if (!WriteWhole(file.fd(), text)) {
        // Discard makes system calls that may change errno, so the write's error is saved around
        // it.
        const int code = errno;
        file.Discard();
        errno = code;
        return false;
    }
    if (const int code = file.Commit(); code != 0) {
        errno = code;
        return false;
    }
    return true;
}

bool WriteWhole(int fd, std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno and would repeat forever, so it is reported as a full
        // disk.
        if (n == 0)
            errno = ENOSPC;
        if (n <= 0)
            return false;
        // A write may take only part of the text: if 4096 of 10000 bytes went out, the next round
        // offers the remaining 5904.
        done += size_t(n);
    }
    return true;
}

}  // namespace kelmora::platform
