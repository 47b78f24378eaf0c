// The user's own folders as the report and the journal keep them: the XDG
// base folders with their fallbacks under the home folder, and who and where
// the user is. Folders are made with platform::MakePrivateFolders (0700).
#pragma once

#include <string>

namespace kelmora::core {

// $HOME, else the password database's home of the real user; empty when
// neither is known.
std::string UserHome();

// `xdgValue` + "/" + `sub` when it is an absolute path (the base directory
// rules ignore a relative one), else <home>/<fallback>/<sub>; empty when
// neither is known.
std::string XdgFolder(const std::string& xdgValue, const std::string& home,
                      const std::string& fallback, const std::string& sub);

std::string WithoutTrailingSlashes(std::string path);

// The login name of the effective user ("uid 1001" when it has none), and
// the host's name.
std::string UserName();
std::string HostName();

}  // namespace kelmora::core
