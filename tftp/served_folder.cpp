#include "served_folder.h"

#include "platform/private_files.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <pwd.h>
#include <unistd.h>

namespace kelmora::tftp {
namespace {

namespace fs = std::filesystem;

// Absolute, "." and ".." folded, links resolved for the part that exists.
std::string Canonical(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec)
        p = fs::absolute(path, ec).lexically_normal();
    std::string s = p.string();
    // A trailing slash would defeat the comparisons in IsSameOrInside; the root keeps its only
    // one.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

bool IsSameOrInside(const std::string& inner, const std::string& outer) {
    if (inner == outer || outer == "/")
        return true;
    // The slash test keeps "/database" from counting as inside "/data". The root is handled above
    // because it already ends in a slash.
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
           inner[outer.size()] == '/';
}

std::string FolderOf(const std::string& file) {
    auto slash = file.rfind('/');
    // "a.ini" gives ".", "/a.ini" gives "/", and "/etc/k/a.ini" gives "/etc/k".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
}

}  // namespace

GuardedFolders GuardedFoldersOf(const TftpFileNames& files) {
    return {Canonical(FolderOf(files.settingsFile)), Canonical(files.logFolder)};
}

std::string ServedFolderProblem(const std::string& folder, const GuardedFolders& guarded) {
    if (folder.empty())
        return kNoServedFolderText;
    const std::string served = Canonical(folder);
    for (const auto& g : guarded) {
        if (IsSameOrInside(g, served))
            return "refusing to serve " + folder + ": it " + (g == served ? "is" : "contains") +
                   " the folder of the program's settings or logs (" + g +
                   "); serve a folder that holds only firmware images";
    }
    // Another user who can write the folder could swap an image, or the folder.
    if (std::string problem = platform::FolderTrustProblem(served); !problem.empty())
        return "refusing to serve " + folder + ": " + problem +
               "; serve a folder that only you (or root) can write";
    return "";
}

std::string DefaultFirmwareFolder(const std::string& xdgDataHome, const std::string& home) {
    std::string base = xdgDataHome;
    if (base.empty() || base[0] != '/') {
        // A home of "/" is treated like a missing one.
        if (home.empty() || home[0] != '/' || home == "/")
            return "";
        base = home + "/.local/share";
    }
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/kelmora/firmware";
}

std::string DefaultFirmwareFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    std::string h = home ? home : "";
    // The password database is asked only when HOME is unset or empty.
    if (h.empty())
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
            h = pw->pw_dir;
    return DefaultFirmwareFolder(xdg ? xdg : "", h);
}

bool EnsureFirmwareFolder(const std::string& folder) {
    std::string error;
    return platform::MakePrivateFolders(Canonical(folder), &error);
}

}  // namespace kelmora::tftp
