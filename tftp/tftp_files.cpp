/*
 * Builds the paths of the settings, shortcut and daily log files from one folder and one program
 * name.
 */
#include "tftp_files.h"

#include "platform/program_paths.h"
#include "tftp/served_folder.h"

namespace kelmora::tftp {

std::string TftpFileNames::LogFileFor(const std::tm& t) const {
    char date[16];
    std::strftime(date, sizeof date, "%Y%m%d", &t);
    return logFolder + "/" + logBaseName + date + ".log";
}

TftpFileNames MakeTftpFileNames(const std::string& folder, const std::string& name,
                                const std::string& defaultHome) {
    // With the root folder, an empty base gives "/name.ini" where "/" itself would give
    // "//name.ini".
    std::string base = folder == "/" ? std::string() : folder;
    TftpFileNames f;
    f.settingsFile = base + "/" + name + ".ini";
    f.shortcutFile = base + "/" + name + ".url";
    f.logFolder = base + "/log";
    f.logBaseName = name;
    f.defaultHome = defaultHome;
    return f;
}

TftpFileNames ProgramTftpFileNames() {
    std::string firmware = DefaultFirmwareFolder();
    // An empty firmware folder stays empty, because adding the slash would turn it into "/", the
    // root folder.
    return MakeTftpFileNames(platform::ProgramFolder(), platform::ProgramName(),
                             firmware.empty() ? firmware : firmware + "/");
}

}  // namespace kelmora::tftp
