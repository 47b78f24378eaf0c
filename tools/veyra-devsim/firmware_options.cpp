#include "firmware_options.h"

#include "sim_device.h"

namespace kelmora::devsim {

std::optional<FwOutcome> ParseFwOutcome(std::string_view text) {
    if (text == "ok")
        return FwOutcome::Ok;
    if (text == "fail-download")
        return FwOutcome::FailDownload;
    if (text == "fail-write")
        return FwOutcome::FailWrite;
    if (text == "skip")
        return FwOutcome::Skip;
    return std::nullopt;
}

std::optional<bool> ApplyFirmwareKey(FirmwareBehaviour* fw, const std::string& key,
                                     std::string_view value, std::string* error) {
    auto bad = [&](const char* what) {
        *error = key + ": " + what + " (got \"" + std::string(value) + "\")";
        return false;
    };
    auto millis = [&](int* out, int64_t low, int64_t high) {
        auto n = ParseInteger(value);
        if (!n || *n < low || *n > high)
            return bad("out of range");
        *out = int(*n);
        return true;
    };
    if (key == "fw_outcome") {
        auto o = ParseFwOutcome(value);
        if (!o)
            return bad("expected ok, fail-download, fail-write or skip");
        fw->outcome = *o;
        return true;
    }
    if (key == "fw_file_outcome") {
        const size_t eq = value.rfind('=');
        auto o = eq == std::string_view::npos ? std::nullopt : ParseFwOutcome(value.substr(eq + 1));
        if (!o || eq == 0)
            return bad("expected FILE=ok|fail-download|fail-write|skip");
        fw->fileOutcomes.emplace_back(std::string(value.substr(0, eq)), *o);
        return true;
    }
    if (key == "fw_write_ms")
        return millis(&fw->writeMs, 0, 600000);
    if (key == "fw_reboot_ms")
        return millis(&fw->rebootMs, 0, 600000);
    if (key == "fw_blksize")
        return millis(&fw->blockSize, 8, 65464);
    if (key == "fw_windowsize")
        return millis(&fw->windowSize, 1, 65535);
    if (key == "fw_block_us") {
        auto n = ParseInteger(value);
        if (!n || *n < 0 || *n > kMaxBlockUs)
            return bad("expected 0..100000 microseconds");
        fw->blockUs = int(*n);
        return true;
    }
    if (key == "fw_retries")
        return millis(&fw->retries, 0, 1000);
    if (key == "fw_retry_ms")
        return millis(&fw->retryMs, 1, 600000);
    if (key == "fw_new_version") {
        fw->newVersion = std::string(value);
        return true;
    }
    return std::nullopt;
}

}  // namespace kelmora::devsim
