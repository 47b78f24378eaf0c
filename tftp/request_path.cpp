/*
 * Turns a requested name into a home directory and a relative name, or an error to send back. The
 * name is first brought to backslashes, so that the refusals and the alias split look for one
 * separator only; the results go back to slashes. It works on text alone and never touches the
 * file system, so links are not considered here.
 */
#include "request_path.h"

#include <strings.h>

#include <algorithm>

namespace kelmora::tftp {
namespace {

bool HasDotDotComponent(const std::string& name) {
    size_t start = 0;
    // The <= lets an empty last component be compared too; start then equals the size, which
    // compare still accepts.
    while (start <= name.size()) {
        size_t end = name.find('\\', start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

std::string ToSlashes(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

}  // namespace

PathResult ResolveRequestPath(const TftpConfig& config, std::string_view requestName,
                              std::string_view firmwareDirectory) {
    PathResult r;
    std::string name(requestName);
    std::replace(name.begin(), name.end(), '/', '\\');
    // These tests must precede the removal of the leading separator, or "\\host" would lose the
    // mark of a network name. The component check adds a final "..", as in "dir\..", which has no
    // separator after it.
    if (name.find("..\\") != std::string::npos || name.find(':') != std::string::npos ||
        name.compare(0, 2, "\\\\") == 0 || HasDotDotComponent(name)) {
        r.error = TftpError{2, "Access violation"};
        return r;
    }
    if (!name.empty() && name[0] == '\\')
        name.erase(0, 1);

    if (config.AliasMode()) {
        auto sep = name.find('\\');
        if (sep == std::string::npos) {
            r.error = TftpError{2, "Missing directory/alias"};
            return r;
        }
        // "img\sub\a.bin" splits into alias "img" and rest "sub\a.bin".
        std::string alias = name.substr(0, sep), rest = name.substr(sep + 1);
        for (const auto& home : config.homes) {
            // An empty target ends the list; later homes are not looked at.
            if (home.target.empty())
                break;
            if (::strcasecmp(home.alias.c_str(), alias.c_str()) != 0)
                continue;
            if (home.target.size() + rest.size() >= kPathLimit) {
                r.error = TftpError{4, "Filename too large"};
                return r;
            }
            r.home = ToSlashes(home.target);
            r.relative = ToSlashes(rest);
            r.path = home.target + r.relative;
            return r;
        }
        r.error = TftpError{2, "No such directory/alias " + alias};
        return r;
    }

    std::string dir = ToSlashes(std::string(firmwareDirectory));
    // homes[0].target is used as it stands, while a firmware directory gets a final slash if it
    // lacks one: "/srv/fw" and "a\b.bin" give "/srv/fw/a/b.bin".
    if (dir.empty())
        dir = config.homes[0].target;
    else if (dir.back() != '/')
        dir.push_back('/');
    if (dir.size() + name.size() >= kPathLimit) {
        r.error = TftpError{4, "Filename too large"};
        return r;
    }
    r.home = dir;
    r.relative = ToSlashes(name);
    r.path = dir + r.relative;
    return r;
}

}  // namespace kelmora::tftp
