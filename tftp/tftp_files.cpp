#include "tftp_files.h"

#include "platform/program_paths.h"

namespace kelmora::tftp {

std::string TftpFileNames::LogFileFor(const std::tm& t) const {
    char date[16];
    std::strftime(date, sizeof date, "%Y%m%d", &t);
    return logFolder + "/" + logBaseName + date + ".log";
}

TftpFileNames MakeTftpFileNames(const std::string& folder, const std::string& name) {
    std::string base = folder == "/" ? std::string() : folder;
    TftpFileNames f;
    f.settingsFile = base + "/" + name + ".ini";
    f.shortcutFile = base + "/" + name + ".url";
    f.logFolder = base + "/log";
    f.logBaseName = name;
    f.defaultHome = base + "/";
    return f;
}

TftpFileNames ProgramTftpFileNames() {
    return MakeTftpFileNames(platform::ProgramFolder(), platform::ProgramName());
}

}  // namespace kelmora::tftp
