// Opening a requested file inside its home directory. The name is resolved
// beneath the home: a symbolic link may lead elsewhere inside the home but
// never out of it, and only regular files are served or written. Opens never
// block (a named pipe is refused, not waited on).
#pragma once

#include <string>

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
    UniqueFd fd;
};

// Opens home/relative for reading.
ServedFile OpenServedForRead(const std::string& home, const std::string& relative);

// Opens home/relative for a write request: an existing file is replaced only
// when overwrite is allowed, a new one is created (exclusively) only when
// create is allowed. A write never follows a link in the last component.
ServedFile OpenServedForWrite(const std::string& home, const std::string& relative,
                              bool createAllowed, bool overwriteAllowed);

}  // namespace kelmora::tftp
