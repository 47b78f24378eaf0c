// A system-wide name that vanishes with its process: a Unix-domain socket bound
// in the abstract namespace. Binding fails with EADDRINUSE while another
// process (or another holder in this one) has the name. Used where a name only
// has to exist, such as the single-instance rule and the TFTP server's names.
// Network namespaces scope the abstract namespace.
#pragma once

#include <optional>
#include <string>

namespace kelmora::platform {

class AbstractName {
public:
    // Claims the name; on failure returns nullopt and sets *error to the errno
    // (EADDRINUSE when the name is held elsewhere).
    static std::optional<AbstractName> Claim(const std::string& name, int* error = nullptr);
    // True when some socket holds the name now.
    static bool IsHeld(const std::string& name);

    AbstractName(AbstractName&& other) noexcept;
    AbstractName& operator=(AbstractName&& other) noexcept;
    AbstractName(const AbstractName&) = delete;
    AbstractName& operator=(const AbstractName&) = delete;
    ~AbstractName();

    const std::string& name() const { return name_; }

private:
    AbstractName(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    int fd_ = -1;
    std::string name_;
};

}  // namespace kelmora::platform
