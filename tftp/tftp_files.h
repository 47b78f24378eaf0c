// The files of the TFTP server, all named after the running program:
// <folder>/<name>.ini (settings), <folder>/<name>.url (shortcut to the
// current log) and <folder>/log/<name>YYYYMMDD.log (the daily log).
#pragma once

#include <ctime>
#include <string>

namespace kelmora::tftp {

struct TftpFileNames {
    std::string settingsFile;
    std::string shortcutFile;
    std::string logFolder;    // <folder>/log
    std::string logBaseName;  // <name>
    // Served when nothing names a folder: the user's firmware folder, never
    // <folder> itself (it holds the settings); empty when there is none.
    std::string defaultHome;

    // <folder>/log/<name>YYYYMMDD.log for the given local date.
    std::string LogFileFor(const std::tm& localTime) const;
};

// folder without a trailing "/" (ProgramFolder), name without extension
// (ProgramName); defaultHome ends with "/" unless empty.
TftpFileNames MakeTftpFileNames(const std::string& folder, const std::string& name,
                                const std::string& defaultHome = "");
// The names of the running program (honours KELMORA_HOME), with the user's
// firmware folder as defaultHome.
TftpFileNames ProgramTftpFileNames();

}  // namespace kelmora::tftp
