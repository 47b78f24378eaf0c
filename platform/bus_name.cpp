#include "platform/bus_name.h"

#include "platform/bus_folder.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelmora::platform {
namespace {

enum class Holder { kNone, kOwn, kOther };

// Who holds the socket at `a` now: nobody (refused or missing: stale), this
// user (a live listener of this user or root), or another user.
Holder ProbeHolder(const BusAddress& a) {
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!probe.valid())
        return Holder::kOwn;  // cannot tell: never take a name that may be live
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&a.addr), a.length) == 0)
        return BusPeerIsTrusted(probe.get()) ? Holder::kOwn : Holder::kOther;
    if (errno == EAGAIN) {
        // A full backlog: the listener is alive; the file's owner bound it.
        const std::optional<uid_t> owner = BusSocketOwner(a.path);
        return owner && !IsTrustedBusUid(*owner) ? Holder::kOther : Holder::kOwn;
    }
    return errno == ECONNREFUSED || errno == ENOENT ? Holder::kNone : Holder::kOwn;
}

}  // namespace

std::optional<BusName> BusName::Claim(const std::string& name, int* error, int backlog) {
    auto fail = [error](int e) {
        if (error)
            *error = e;
        return std::optional<BusName>();
    };
    BusAddress a;
    int e = 0;
    if (!MakeBusAddress(name, &a, &e))
        return fail(e);
    UniqueFd folder(::open(a.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid() || ::flock(folder.get(), LOCK_EX) != 0)
        return fail(errno);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return fail(errno);
    const auto* addr = reinterpret_cast<const sockaddr*>(&a.addr);
    if (::bind(fd.get(), addr, a.length) != 0) {
        if (errno != EADDRINUSE)
            return fail(errno);
        if (ProbeHolder(a) == Holder::kOwn)
            return fail(EADDRINUSE);
        ::unlink(a.path.c_str());
        if (::bind(fd.get(), addr, a.length) != 0)
            return fail(errno);
    }
    struct stat st {};
    if (::listen(fd.get(), backlog) != 0 || ::lstat(a.path.c_str(), &st) != 0) {
        e = errno;
        ::unlink(a.path.c_str());
        return fail(e);
    }
    BusName out;
    out.fd_ = std::move(fd);
    out.name_ = name;
    out.path_ = a.path;
    out.dev_ = st.st_dev;
    out.ino_ = st.st_ino;
    if (error)
        *error = 0;
    return out;
}

bool BusName::IsHeld(const std::string& name) {
    BusAddress a;
    return MakeBusAddress(name, &a) && ProbeHolder(a) == Holder::kOwn &&
           BusSocketOwner(a.path).has_value();
}

BusName& BusName::operator=(BusName&& other) noexcept {
    if (this != &other) {
        Release();
        fd_ = std::move(other.fd_);
        name_ = std::move(other.name_);
        path_ = std::move(other.path_);
        dev_ = other.dev_;
        ino_ = other.ino_;
    }
    return *this;
}

BusName::~BusName() {
    Release();
}

void BusName::Release() {
    if (!fd_.valid())
        return;
    // Only the socket this holder bound: a later holder's path stays.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
        ::unlink(path_.c_str());
    fd_.Reset();
}

}  // namespace kelmora::platform
