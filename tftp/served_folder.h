// Which folders the server may serve. The folder that holds the program's
// settings (kelmora.ini with the operator's password hash, scanconfig.ini,
// the TFTP settings file) and the log folder are never served: a served
// folder that is one of them, or contains one, is refused whatever named it.
// Without a folder of its own the program serves the user's firmware folder,
// $XDG_DATA_HOME/kelmora/firmware (~/.local/share/kelmora/firmware), which
// holds nothing but what the operator puts there.
#pragma once

#include <string>
#include <vector>

#include "tftp/tftp_files.h"

namespace kelmora::tftp {

// The folders a served folder must neither be nor contain, absolute and with
// links resolved as far as they exist.
using GuardedFolders = std::vector<std::string>;
GuardedFolders GuardedFoldersOf(const TftpFileNames& files);

// Empty when folder may be served; else why not, for the operator: it is or
// holds a guarded folder, or another user owns it or can write to it.
std::string ServedFolderProblem(const std::string& folder, const GuardedFolders& guarded);

// Pure: $XDG_DATA_HOME/kelmora/firmware, or <home>/.local/share/kelmora/firmware
// when XDG_DATA_HOME is unset or relative; empty when neither is usable.
std::string DefaultFirmwareFolder(const std::string& xdgDataHome, const std::string& home);
// The same for this process's environment.
std::string DefaultFirmwareFolder();
// Creates the folder and its missing parents (each mode 0700); false on failure.
bool EnsureFirmwareFolder(const std::string& folder);

// The text for a server that was given no folder at all.
inline constexpr const char* kNoServedFolderText =
    "no firmware folder to serve: name one that holds only firmware images (veyra-tftpd -d "
    "DIR, or a [HOME] entry in the settings file)";

}  // namespace kelmora::tftp
