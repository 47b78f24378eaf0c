/*
 * Serves text commands over a Unix socket without blocking, and holds the client call that sends
 * one. The owner's poll loop gets the descriptors from AppendPollFds and then calls Service, which
 * accepts, reads, answers and drops clients in one pass. Bytes of an unfinished line stay with
 * their client until a later pass brings the newline.
 */
#include "control_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace kelmora::devsim {

std::unique_ptr<ControlSocket> ControlSocket::Open(const std::string& path, std::string* error) {
    sockaddr_un addr{};
    // A path that fills sun_path is refused too, so the zeroed addr always leaves a terminating
    // zero after the copy.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        *error = "control socket path is empty or too long: " + path;
        return nullptr;
    }
    platform::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) {
        *error = std::string("cannot create the control socket: ") + std::strerror(errno);
        return nullptr;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    struct stat st {};
    // bind fails on an existing path, so an old socket is removed first. lstat does not follow
    // links, and anything but a socket stays and makes bind fail.
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        unlink(path.c_str());
    // Only the owner may steer the fleet.
    mode_t old = umask(0077);
    int rc = bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The umask belongs to the whole process, so it is put back right after bind has created the
    // file.
    umask(old);
    if (rc != 0 || listen(fd.get(), 8) != 0) {
        *error = "cannot listen on " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<ControlSocket>(new ControlSocket(std::move(fd), path));
}

ControlSocket::~ControlSocket() {
    unlink(path_.c_str());
}

void ControlSocket::AppendPollFds(std::vector<pollfd>* fds) const {
    fds->push_back(pollfd{listenFd_.get(), POLLIN, 0});
    for (const auto& c : clients_)
        fds->push_back(pollfd{c.fd.get(), POLLIN, 0});
}

// Needs no poll results: every descriptor is tried, and the non-blocking ones with nothing to give
// return at once.
void ControlSocket::Service(const std::function<std::string(const std::string&)>& handle) {
    for (;;) {
        platform::UniqueFd fd(
            accept4(listenFd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd.valid())
            break;
        clients_.push_back(Client{std::move(fd), {}});
    }
    for (size_t i = 0; i < clients_.size();) {
        Client& c = clients_[i];
        bool closed = false;
        char buf[1024];
        for (;;) {
            ssize_t n = recv(c.fd.get(), buf, sizeof buf, 0);
            if (n > 0) {
                c.pending.append(buf, size_t(n));
                if (c.pending.size() > 65536)
                    closed = true;  // no line is this long
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                closed = true;
            }
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        // Runs even when the client has closed, so complete lines sent just before the close are
        // still handled. One read may bring several lines; "a\nb\nc" handles a and b and leaves c
        // pending.
        size_t nl;
        while ((nl = c.pending.find('\n')) != std::string::npos) {
            std::string line = c.pending.substr(0, nl);
            c.pending.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            std::string reply = handle(line) + "\n";
            // Replies are short; a client that does not read them loses them.
            (void)send(c.fd.get(), reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        if (closed) {
            // The next client moves into slot i, so i stays as it is.
            clients_.erase(clients_.begin() + long(i));
        } else {
            ++i;
        }
    }
}

bool SendControlLine(const std::string& path, const std::string& line, std::string* reply,
                     std::string* error) {
    sockaddr_un addr{};
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        *error = "control socket path is empty or too long: " + path;
        return false;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    platform::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid() || connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        *error = "cannot reach the simulator at " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string text = line + "\n";
    bool ok = send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
    reply->clear();
    char c;
    // Reads byte by byte on a blocking socket up to the newline. If the other side closes first,
    // reply holds what came and the result is still true, since ok covers only the sending.
    while (ok && recv(fd.get(), &c, 1, 0) == 1 && c != '\n')
        reply->push_back(c);
    if (!ok)
        *error = "cannot send to the simulator at " + path;
    return ok;
}

}  // namespace kelmora::devsim
