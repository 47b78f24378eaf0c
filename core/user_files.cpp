#include "core/user_files.h"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace kelmora::core {

std::string UserHome() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return {};
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string XdgFolder(const std::string& xdgValue, const std::string& home,
                      const std::string& fallback, const std::string& sub) {
    // A relative home would put the files wherever the program was started.
    if (!xdgValue.empty() && xdgValue.front() == '/')
        return WithoutTrailingSlashes(xdgValue) + "/" + sub;
    if (!home.empty() && home.front() == '/')
        return WithoutTrailingSlashes(home) + "/" + fallback + "/" + sub;
    return {};
}

std::string UserName() {
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name)
        return pw->pw_name;
    return "uid " + std::to_string(::geteuid());
}

std::string HostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

}  // namespace kelmora::core
