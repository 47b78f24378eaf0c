// A Unix stream socket at a file path that takes control lines from tests and
// people ("silence MAC", ...) and writes one reply line per command. A path,
// not an abstract name, so that it is reachable from other network namespaces.
#pragma once

#include "platform/unique_fd.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct pollfd;

namespace kelmora::devsim {

class ControlSocket {
  public:
    // nullptr with *error when the path cannot be bound. An old socket file at
    // the path is replaced; the file is removed again on destruction.
    static std::unique_ptr<ControlSocket> Open(const std::string& path, std::string* error);
    ~ControlSocket();
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

    // Descriptors to poll for input.
    void AppendPollFds(std::vector<pollfd>* fds) const;
    // Accepts connections and runs every complete line through `handle`,
    // writing its reply back.
    void Service(const std::function<std::string(const std::string&)>& handle);

  private:
    struct Client {
        platform::UniqueFd fd;
        std::string pending;
    };
    ControlSocket(platform::UniqueFd fd, std::string path)
        : listenFd_(std::move(fd)), path_(std::move(path)) {}
    platform::UniqueFd listenFd_;
    std::string path_;
    std::vector<Client> clients_;
};

// Client side: sends one line to a running simulator and reads its reply.
// False with *error when the socket cannot be reached.
bool SendControlLine(const std::string& path, const std::string& line, std::string* reply,
                     std::string* error);

}  // namespace kelmora::devsim
