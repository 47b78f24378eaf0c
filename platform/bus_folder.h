// Where this user's local names live: the copy-data bus's window sockets, the
// single-instance lock and the TFTP server's names are Unix sockets in one
// folder of the user's own, so no other user can create, take or reach them.
//
// The folder is $XDG_RUNTIME_DIR/kelmora when XDG_RUNTIME_DIR is set (an
// absolute path); otherwise /run/user/<uid>/kelmora when /run/user/<uid> is a
// folder of the user's; otherwise /tmp/kelmora-<uid> (the effective user id).
// It is created with mode 0700 and checked before each use: a folder, not a
// link, owned by the user, with no access for group or others. Anything else
// is refused with a text that names the folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

namespace kelmora::platform {

// The folder for user `uid`, given XDG_RUNTIME_DIR (null or empty when unset)
// and whether /run/user/<uid> is that user's folder. Pure.
std::string ChooseBusFolder(const char* runtimeDir, uid_t uid, bool runUserIsOwn);

struct BusFolder {
    std::string path;     // the folder chosen, also when refused
    std::string problem;  // empty when the folder may be used; else why not, naming it
};

// Chooses this process's folder, creates it when missing and checks it.
BusFolder PrepareBusFolder();

// The file name of the window titled `title`: "w-" and the lower-case hex of
// the first 16 bytes of the SHA-256 of the title's bytes (one length for
// every title, so any title fits a socket address).
std::string WindowSocketFileName(std::string_view title);

// The socket address of `name` in this user's folder.
struct BusAddress {
    sockaddr_un addr{};
    socklen_t length = 0;
    std::string folder;
    std::string path;
};

// Fills *out for `name` (a file name). Fails with EACCES when the folder is
// refused, ENAMETOOLONG when the path does not fit a socket address, with the
// reason in *problem (naming the folder) when given.
bool MakeBusAddress(std::string_view name, BusAddress* out, int* error = nullptr,
                    std::string* problem = nullptr);

// Why `name` cannot be used on this user's folder now; empty when it can.
std::string BusProblem(std::string_view name);

// Whether a peer running as `uid` counts as this user on the bus: the
// effective user itself, or root. Both ends of every exchange apply it.
bool IsTrustedBusUid(uid_t uid);
// IsTrustedBusUid of the process at the other end of a connected socket.
bool BusPeerIsTrusted(int fd);
// The owner of the socket file at `path` (the user that bound it); nullopt
// when there is none.
std::optional<uid_t> BusSocketOwner(const std::string& path);

}  // namespace kelmora::platform
