// What the firmware dialog and veyractl fw-update read off a rollout alike:
// the version each target should come back with, the order its rows are
// shown in, and the bytes served as text.
#pragma once

#include "core/rollout_engine.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelmora::core {

// An image of the job as the inspection described it; an empty version
// when it was not described (or was rejected).
struct ImageVersion {
    std::string name, version;
};

// The version a device of `model` should come back with: that of the
// described image named like the model (blanks and case aside), else that
// of the only image; empty when neither is known (the device then cannot be
// verified).
std::string ExpectedVersion(const std::string& model, const std::vector<ImageVersion>& images);

// Ring by ring in ring order, the devices outside rings last, by MAC where
// orders tie.
bool ShownBefore(const RolloutRow& a, const RolloutRow& b);

// "1.2 of 4.0 MiB" (KiB below one MiB), "3.0 MiB" when the size is not
// known; "-" before the first byte.
std::string ServedText(uint64_t served, uint64_t total);

}  // namespace kelmora::core
