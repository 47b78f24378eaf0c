// How a simulated device takes a firmware update: the outcome it reports,
// per device and per file, how long writing and rebooting take, the block
// size it asks for, how long its boot loader takes with each block, and the
// version it reports after the reboot.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tftp_fetch.h"

namespace kelmora::devsim {

enum class FwOutcome {
    Ok,
    FailDownload,  // "Downloading Fail" (as a missing file gives it)
    FailWrite,     // downloads, then "Writing Fail"
    Skip,          // downloads nothing, "Ready Skip"
};

struct FirmwareBehaviour {
    FwOutcome outcome = FwOutcome::Ok;
    // Outcomes for single files, by the name the request carries.
    std::vector<std::pair<std::string, FwOutcome>> fileOutcomes;
    int writeMs = 1500;   // "Writing" lasts this long
    int rebootMs = 3000;  // silent this long while rebooting
    // As a boot loader asks: 512-byte blocks in lock-step unless the fleet
    // says otherwise. A window above 1 asks for "windowsize".
    int blockSize = 512;
    int windowSize = 1;
    // Microseconds the boot loader takes with each block (copying it into
    // flash staging) before it acknowledges; 0: at once.
    int blockUs = 0;
    // The boot loader's patience: resends after retryMs of silence, retries
    // times, before the download fails.
    int retries = kDefaultFetchRetries;
    int retryMs = kDefaultFetchRetryMs;
    std::string newVersion;  // reported after the reboot; empty: unchanged
};

// The longest time a boot loader may take with one block: 0.1 s.
inline constexpr int kMaxBlockUs = 100000;

std::optional<FwOutcome> ParseFwOutcome(std::string_view text);

// Applies one of the keys fw_outcome, fw_file_outcome (FILE=OUTCOME,
// repeatable), fw_write_ms, fw_reboot_ms, fw_blksize, fw_windowsize,
// fw_block_us, fw_retries, fw_retry_ms, fw_new_version. nullopt
// when the key is none of them; false with *error for a bad value.
std::optional<bool> ApplyFirmwareKey(FirmwareBehaviour* fw, const std::string& key,
                                     std::string_view value, std::string* error);

}  // namespace kelmora::devsim
