// Where the program keeps its files (scanconfig.ini, the TFTP settings file,
// the TFTP log): the folder named by KELMORA_HOME; else the folder of the
// running executable, as long as the user can write it and it is not a
// system command folder such as /usr/bin; else the user's configuration
// folder $XDG_CONFIG_HOME/kelmora (~/.config/kelmora), which is created with
// its log folder on first use.
#pragma once

#include <string>

namespace kelmora::platform {

enum class FolderSource { Variable, ProgramFolder, UserConfig };

// What the folder rule looks at; filled from the process by ResolveProgramFolder.
struct FolderFacts {
    std::string kelmoraHome;  // KELMORA_HOME, empty when unset
    std::string exeFolder;    // the executable's folder, no trailing "/"
    bool exeFolderWritable = false;
    std::string xdgConfigHome;  // XDG_CONFIG_HOME, empty when unset
    std::string home;           // the user's home folder
};

struct ProgramFolderChoice {
    std::string folder;  // no trailing "/"
    FolderSource source = FolderSource::ProgramFolder;
};

// Full path of the running executable (from /proc/self/exe).
std::string ExecutablePath();
// Its folder, without a trailing "/"; empty when unknown. Helpers installed
// beside the program (or built beside it in a build tree) are found from here.
std::string ExecutableFolder();
// Pure: the folder rule above.
ProgramFolderChoice ChooseProgramFolder(const FolderFacts& facts);
// Pure: a folder that holds the system's commands (/usr/bin, /bin, ...), where
// files of a user's session never belong, even for root.
bool IsSystemCommandFolder(const std::string& folder);
// The rule applied to this process; creates nothing.
ProgramFolderChoice ResolveProgramFolder();
// The folder of this process, the user's configuration folder created (mode
// 0700, with log/) when it is the one chosen.
std::string ProgramFolder();
// One line for --help: where this copy keeps its files, and why there.
std::string DescribeProgramFolder();
// Creates folder and folder/log (and missing parents, all mode 0700) where
// missing; false on failure.
bool EnsureFolderWithLog(const std::string& folder);
// Why the settings in folder (ProgramFolder()) are neither read nor saved:
// another user owns the folder or can write it. Empty when they are used.
std::string SettingsFolderProblem(const std::string& folder);
// The executable's file name with its extension removed, if it has one.
std::string ProgramName();
// Pure: the file name of a path without its extension; a dot in a folder name is never cut.
std::string StemOfPath(const std::string& path);

}  // namespace kelmora::platform
