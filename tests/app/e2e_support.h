// Helpers of the end-to-end tests: the JSON lines that veyra-devsim and
// veyractl write, and waiting for a condition with a time limit.
#pragma once

#include "netns.h"
#include "wait_for.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kelmora::e2e {

// Every complete JSON line of the file (a line still being written is skipped).
inline std::vector<nlohmann::json> ReadJsonLines(const std::filesystem::path& file) {
    std::vector<nlohmann::json> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded())
            out.push_back(j);
    }
    return out;
}

// Ends the test as skipped (kSkipCode) when the simulator at `path` (the
// build's DEVSIM_PATH, empty when tools/veyra-devsim is not built) is missing.
inline void RequireDevsimOrSkip(const std::string& path) {
    if (path.empty() || !std::filesystem::exists(path)) {
        std::fprintf(stderr, "skipped: veyra-devsim is not built in this tree\n");
        std::exit(netns::kSkipCode);
    }
}

inline bool WaitFor(const std::function<bool()>& condition, int seconds) {
    return netns::WaitFor(condition, std::chrono::seconds(seconds), std::chrono::milliseconds(100));
}

// How many requests with one of these command codes veyra-devsim logged.
inline size_t CountRequests(const std::filesystem::path& events, const std::vector<int>& commands) {
    size_t n = 0;
    for (const auto& e : ReadJsonLines(events)) {
        if (e.value("event", "") != "request")
            continue;
        const int command = e.value("command", -1);
        for (int c : commands)
            n += command == c ? 1 : 0;
    }
    return n;
}

}  // namespace kelmora::e2e
