#include "program_paths.h"

#include "platform/private_files.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <pwd.h>
#include <unistd.h>

namespace kelmora::platform {

namespace {

std::string WithoutTrailingSlash(std::string path) {
    // Stops at one character so that the root folder stays "/"; "/srv/k//" becomes "/srv/k".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    // An unset variable and an empty one look the same to callers.
    return v ? v : "";
}

std::string HomeFolder() {
    std::string home = Env("HOME");
    if (!home.empty())
        return home;
    // The password entry is static storage that a later call may overwrite, so its text is copied
    // into the returned string at once.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "";
}

}  // namespace

std::string ExecutablePath() {
    std::error_code ec;
    // The error_code overload does not throw; a failed read gives an empty path.
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

std::string ExecutableFolder() {
    const std::string exe = ExecutablePath();
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

bool IsSystemCommandFolder(const std::string& folder) {
    static const char* const kFolders[] = {
        "/bin",           "/sbin",           "/usr/bin",   "/usr/sbin",
        "/usr/local/bin", "/usr/local/sbin", "/usr/games", "/usr/local/games",
        "/usr/libexec"};
    // Whole paths are compared, so "/usr/bin/" matches but "/usr/bin/tools" does not. Symbolic
    // links are not followed.
    const std::string f = WithoutTrailingSlash(folder);
    for (const char* s : kFolders)
        if (f == s)
            return true;
    return false;
}

ProgramFolderChoice ChooseProgramFolder(const FolderFacts& facts) {
    // The variable wins outright, even if its folder is not writable or does not exist.
    if (!facts.kelmoraHome.empty())
        return {WithoutTrailingSlash(facts.kelmoraHome), FolderSource::Variable};
    if (facts.exeFolderWritable && !IsSystemCommandFolder(facts.exeFolder))
        return {facts.exeFolder, FolderSource::ProgramFolder};
    // XDG: a relative XDG_CONFIG_HOME is invalid and ignored.
    std::string base = facts.xdgConfigHome;
    if (base.empty() || base[0] != '/') {
        if (facts.home.empty() || facts.home[0] != '/')
            return {facts.exeFolder, FolderSource::ProgramFolder};  // nowhere better
        // With home "/home/u" and no usable XDG_CONFIG_HOME, the result is
        // "/home/u/.config/kelmora".
        base = WithoutTrailingSlash(facts.home) + "/.config";
    }
    return {WithoutTrailingSlash(base) + "/kelmora", FolderSource::UserConfig};
}

ProgramFolderChoice ResolveProgramFolder() {
    FolderFacts facts;
    facts.kelmoraHome = Env("KELMORA_HOME");
    std::string exe = ExecutablePath();
    auto slash = exe.rfind('/');
    // An unknown path falls back to the current folder, and an executable directly under the root
    // gives "/" instead of an empty string.
    facts.exeFolder = slash == std::string::npos ? "." : slash == 0 ? "/" : exe.substr(0, slash);
    // Only looked at when KELMORA_HOME is unset: access() is the real user's answer.
    if (facts.kelmoraHome.empty()) {
        facts.exeFolderWritable = ::access(facts.exeFolder.c_str(), W_OK) == 0;
        facts.xdgConfigHome = Env("XDG_CONFIG_HOME");
        facts.home = HomeFolder();
    }
    return ChooseProgramFolder(facts);
}

bool EnsureFolderWithLog(const std::string& folder) {
    std::string error;
    return MakePrivateFolders(folder + "/log", &error);
}

std::string SettingsFolderProblem(const std::string& folder) {
    const std::string problem = FolderTrustProblem(folder);
    if (problem.empty())
        return "";
    return "refusing the settings folder " + folder + ": " + problem +
           "; no settings are read from it or saved in it";
}

std::string ProgramFolder() {
    ProgramFolderChoice choice = ResolveProgramFolder();
    // The other two choices are used as found. The folder is returned even if creating it fails,
    // so a caller learns of that when it opens a file.
    if (choice.source == FolderSource::UserConfig)
        EnsureFolderWithLog(choice.folder);
    return choice.folder;
}

std::string DescribeProgramFolder() {
    // Resolves without creating, so printing the help text leaves no folders behind.
    ProgramFolderChoice choice = ResolveProgramFolder();
    const char* why = choice.source == FolderSource::Variable ? "KELMORA_HOME"
                      : choice.source == FolderSource::UserConfig
                          ? "your configuration folder, created on first use"
                          : "the program's folder";
    return "This copy keeps its files in " + choice.folder + " (" + why + ").\n";
}

std::string StemOfPath(const std::string& path) {
    auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    // A dot in first place is part of the name: ".profile" stays whole, while "tool.tar.gz"
    // becomes "tool.tar".
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name;
}

std::string ProgramName() {
    return StemOfPath(ExecutablePath());
}

}  // namespace kelmora::platform
