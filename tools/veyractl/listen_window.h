// Serving a window title for the reports veyra sends to siblings.
#pragma once

#include "platform/bus_folder.h"
#include "platform/copydata_bus.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace kelmora::veyractl {

// Serves the window `title`; null (after saying why on stderr) when it cannot.
inline std::unique_ptr<platform::CopyDataServer> ListenAs(const std::string& title,
                                                          platform::CopyDataHandler handler) {
    int err = 0;
    auto server = platform::CopyDataServer::Listen(title, std::move(handler), &err);
    if (!server) {
        const std::string why = err == EADDRINUSE ? "another window has that title"
                                : err == EACCES || err == ENAMETOOLONG
                                    ? platform::BusProblem(platform::WindowSocketFileName(title))
                                    : std::strerror(err);
        std::fprintf(stderr, "veyractl: cannot listen as \"%s\": %s\n", title.c_str(), why.c_str());
    }
    return server;
}

}  // namespace kelmora::veyractl
