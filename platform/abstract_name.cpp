/*
 * Holds a name by keeping a datagram socket bound to it in the abstract namespace. Claim adds the
 * user prefix, builds the address and binds; the object returned owns the descriptor, and closing
 * that frees the name. Moves hand the descriptor on, so one object at a time closes it.
 */
#include "abstract_name.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelmora::platform {

std::string UserAbstractName(std::string_view name, uid_t uid) {
    std::string out = "kelmora/" + std::to_string(uid) + "/";
    out.append(name);
    return out;
}

std::string UserAbstractName(std::string_view name) {
    return UserAbstractName(name, ::geteuid());
}

std::optional<socklen_t> AbstractAddress(std::string_view name, sockaddr_un* addr) {
    if (name.size() > kAbstractNameMax)
        return std::nullopt;
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path + 1, name.data(), name.size());
    // In an abstract address every counted byte belongs to the name, so the length must be exact:
    // "kelmora/1000/tftp" gives 2 + 1 + 17 = 20.
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

std::optional<AbstractName> AbstractName::Claim(const std::string& name, int* error) {
    sockaddr_un addr;
    const std::optional<socklen_t> len = AbstractAddress(UserAbstractName(name), &addr);
    if (!len) {
        if (error)
            *error = ENAMETOOLONG;
        return std::nullopt;
    }
    // Close-on-exec keeps a program started from here from holding the name after this process
    // ends.
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), *len) != 0) {
        // Saved before close(), which may change errno.
        if (error)
            *error = errno;
        ::close(fd);
        return std::nullopt;
    }
    if (error)
        *error = 0;
    return AbstractName(fd, name);
}

bool AbstractName::IsHeld(const std::string& name) {
    int err = 0;
    // A successful probe takes the name itself and releases it on return. Errors other than
    // EADDRINUSE count as not held.
    auto probe = Claim(name, &err);
    return !probe && err == EADDRINUSE;
}

AbstractName::AbstractName(AbstractName&& other) noexcept
    : fd_(other.fd_), name_(std::move(other.name_)) {
    // -1 marks the source as empty, so its destructor leaves the descriptor open.
    other.fd_ = -1;
}

AbstractName& AbstractName::operator=(AbstractName&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        name_ = std::move(other.name_);
        other.fd_ = -1;
    }
    return *this;
}

AbstractName::~AbstractName() {
    if (fd_ >= 0)
        ::close(fd_);
}

}  // namespace kelmora::platform
