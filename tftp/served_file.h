// Opening a requested file inside its home directory. The name is resolved
// beneath the home: a symbolic link may lead elsewhere inside the home but
// never out of it, and only regular files are served or written. Opens never
// block (a named pipe is refused, not waited on). An upload is written under
// no name (or a hidden staged name, never served) and put in place only when
// complete, so a failed upload leaves nothing.
#pragma once

#include <string>

#include "platform/private_files.h"
#include "tftp/unique_fd.h"

namespace kelmora::tftp {

enum class ServedOpen {
    Opened,
    NotFound,       // missing, not a regular file, outside the home, or no access
    Exists,         // a write without overwrite found the name taken
    CreateRefused,  // a write without create found no file
    Failed,         // the file could not be created or opened for writing
};

struct ServedFile {
    ServedOpen result = ServedOpen::NotFound;
    UniqueFd fd;                  // a read
    platform::StagedFile staged;  // a write, put in place by Commit()
};

// Opens home/relative for reading.
ServedFile OpenServedForRead(const std::string& home, const std::string& relative);

// Stages home/relative for a write request: an existing file (that could be
// opened for writing) is replaced only when overwrite is allowed, a new one is
// created only when create is allowed, and then never over a name taken
// meanwhile. A write never follows a link in the last component. The file is
// 0600 and appears under its name only at Commit().
ServedFile OpenServedForWrite(
    const std::string& home, const std::string& relative, bool createAllowed, bool overwriteAllowed,
    platform::StagedFile::Staging staging = platform::StagedFile::Staging::Unnamed);

}  // namespace kelmora::tftp
