// A name that vanishes with its process: a Unix-domain socket bound in the
// abstract namespace. Binding fails with EADDRINUSE while another process (or
// another holder in this one) has the name. Used where a name only has to
// exist, such as the single-instance rule and the TFTP server's names.
//
// Every name this program binds lies in its effective user's space,
// "kelmora/<uid>/<name>", so each user of the machine has names of their own
// (as each Windows desktop session does) and one user's copy never counts as
// another's. Network namespaces scope the abstract namespace.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

namespace kelmora::platform {

// The longest name an abstract address holds (the path minus its zero byte).
inline constexpr size_t kAbstractNameMax = sizeof(sockaddr_un::sun_path) - 1;

// The longest user prefix: "kelmora/" + the largest decimal uid + "/".
inline constexpr size_t kUserNamePrefixMax = sizeof("kelmora/4294967295/") - 1;

// "kelmora/<uid>/" + name: `name` in the space of user `uid`.
std::string UserAbstractName(std::string_view name, uid_t uid);
// The same in the space of this process's effective user.
std::string UserAbstractName(std::string_view name);

// Fills the abstract address of `name` (a zero byte, then the name, no
// terminator) and returns its length; nullopt when the name is longer than
// kAbstractNameMax, since a cut name could reach another holder.
std::optional<socklen_t> AbstractAddress(std::string_view name, sockaddr_un* addr);

class AbstractName {
  public:
    // Claims `name` in this user's space (UserAbstractName); on failure returns nullopt and sets
    // *error to the errno (EADDRINUSE when the name is held elsewhere, ENAMETOOLONG when it does
    // not fit an address).
    static std::optional<AbstractName> Claim(const std::string& name, int* error = nullptr);
    // True when some socket holds the name in this user's space now.
    static bool IsHeld(const std::string& name);

    AbstractName(AbstractName&& other) noexcept;
    AbstractName& operator=(AbstractName&& other) noexcept;
    AbstractName(const AbstractName&) = delete;
    AbstractName& operator=(const AbstractName&) = delete;
    ~AbstractName();

    // The name as claimed, without the user prefix.
    const std::string& name() const { return name_; }

  private:
    AbstractName(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    int fd_ = -1;
    std::string name_;
};

}  // namespace kelmora::platform
