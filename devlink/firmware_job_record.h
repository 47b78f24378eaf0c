// Filling a firmware job record (the payload of codes 112, 115, 116, 117 and
// 129) from readable values, with the record's limits checked: at most 256
// targets and 256 files, a folder of at most 255 bytes, file names of at most
// 511. Pure; used by veyractl's job files and the window's firmware dialog.
#pragma once

#include "devlink/command_records.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelmora::devlink {

struct FirmwareJobFile {
    uint32_t type = 0;  // the entry's type number
    std::string name;   // file name inside the job's folder
};

// A zero-filled record with the targets, the folder in every item's
// directory slot and each file's type and name. Null and *error (naming the
// item by its index) when a value does not fit.
std::unique_ptr<FwJobRecord> BuildFirmwareJob(const std::vector<std::array<uint8_t, 6>>& targets,
                                              const std::string& directory,
                                              const std::vector<FirmwareJobFile>& files,
                                              std::string* error);

}  // namespace kelmora::devlink
