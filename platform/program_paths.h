// Where the program keeps its files: the folder of the running executable, or
// the folder named by KELMORA_HOME for installed copies whose program folder
// is not writable.
#pragma once

#include <string>

namespace kelmora::platform {

// Full path of the running executable (from /proc/self/exe).
std::string ExecutablePath();
// KELMORA_HOME when set and not empty, else the executable's folder; no trailing "/".
std::string ProgramFolder();
// The executable's file name with its extension removed, if it has one.
std::string ProgramName();
// Pure: the file name of a path without its extension; a dot in a folder name is never cut.
std::string StemOfPath(const std::string& path);

}  // namespace kelmora::platform
