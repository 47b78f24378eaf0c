// What the sibling commands (devices, plan apply, report, fw-update) print and
// send: one JSON line on standard output, and a message to veyra that says on
// stderr why veyra did not take it.
#pragma once

#include "platform/copydata_bus.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

namespace kelmora::veyractl {

inline void PrintJsonLine(const nlohmann::json& j) {
    std::cout << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}

// `what` names the message in the error line.
inline platform::SendStatus SendOrSay(const std::string& to, const char* what, uint32_t code,
                                      const void* payload, size_t length, int timeoutMs) {
    auto r = platform::SendCopyData(to, code, static_cast<const uint8_t*>(payload), length, 0,
                                    timeoutMs);
    if (r.status != platform::SendStatus::kOk)
        std::fprintf(stderr, "veyractl: %s (code %u) to \"%s\": %s\n", what, code, to.c_str(),
                     platform::SendStatusText(r.status));
    return r.status;
}

}  // namespace kelmora::veyractl
