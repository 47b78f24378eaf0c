// Who owns the listening Unix socket bound to an abstract name, asked of the
// kernel's socket diagnostics (sock_diag) instead of by connecting. A sender
// needs this when the listener's backlog is full: it cannot connect to read
// the listener's credentials then, and a listener that never accepts (a name
// squatted by another user) would keep it waiting until its deadline.
#pragma once

#include <optional>
#include <string_view>

#include <sys/types.h>

namespace kelmora::platform {

// The user id that owns the listening socket bound to the abstract `name`
// (without its leading zero byte) in this network namespace; nullopt when no
// listener has the name or the kernel cannot tell.
std::optional<uid_t> AbstractListenerOwner(std::string_view name);

}  // namespace kelmora::platform
