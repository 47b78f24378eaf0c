/*
 * Packs readable job values into one fixed-size record, checking each limit before the copy it
 * guards. Every failed check goes through one helper that writes the message and returns null, so
 * a partly filled record is freed and never reaches the caller.
 */
#include "devlink/firmware_job_record.h"

#include <cstring>

namespace kelmora::devlink {

std::unique_ptr<FwJobRecord> BuildFirmwareJob(const std::vector<std::array<uint8_t, 6>>& targets,
                                              const std::string& directory,
                                              const std::vector<FirmwareJobFile>& files,
                                              std::string* error) {
    auto fail = [error](std::string text) {
        *error = std::move(text);
        return std::unique_ptr<FwJobRecord>();
    };
    if (targets.size() > kFwJobSlots)
        return fail("more than 256 targets");
    if (files.size() > kFwJobSlots)
        return fail("more than 256 items");
    auto rec = std::make_unique<FwJobRecord>();
    // The copies below carry no terminator: these zeros end each text and keep the unused slots
    // empty.
    std::memset(rec.get(), 0, sizeof *rec);
    for (size_t i = 0; i < targets.size(); ++i)
        std::memcpy(rec->targets[i], targets[i].data(), 6);
    rec->targetCount = static_cast<uint32_t>(targets.size());
    // The comparison is >= to keep one byte for the ending zero: 255 bytes fit, 256 do not. It
    // runs even when there are no files.
    if (directory.size() >= sizeof rec->items[0].directory)
        return fail("directory longer than 255 bytes");
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& name = files[i].name;
        auto& slot = rec->items[i];
        if (name.size() >= sizeof slot.fileName)
            return fail("item " + std::to_string(i) + ": file name longer than 511 bytes");
        slot.type = files[i].type;
        std::memcpy(slot.directory, directory.data(), directory.size());
        std::memcpy(slot.fileName, name.data(), name.size());
    }
    rec->itemCount = static_cast<uint32_t>(files.size());
    return rec;
}

}  // namespace kelmora::devlink
