/*
 * Writes each event as one JSON object on its own line, appended to a file or sent to standard
 * output.
 */
#include "event_log.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace kelmora::devsim {

bool EventLog::Open(const std::string& path, std::string* error) {
    if (path == "-") {
        file_ = stdout;
        return true;
    }
    file_ = std::fopen(path.c_str(), "a");
    if (!file_) {
        *error = "cannot open the event file " + path + ": " + std::strerror(errno);
        return false;
    }
    // Only a stream opened here is closed by the destructor; stdout stays open for the rest of the
    // process.
    owned_ = true;
    return true;
}

EventLog::~EventLog() {
    if (owned_ && file_)
        std::fclose(file_);
}

void EventLog::Write(const char* event, double t, nlohmann::json fields) {
    if (!file_)
        return;
    nlohmann::json line = {{"event", event}, {"t", std::round(t * 1000.0) / 1000.0}};
    // Merged last, so a field named "event" or "t" would replace the value set above.
    line.update(fields);
    // Control lines come from outside: replace bytes that are not UTF-8.
    std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::fwrite(text.data(), 1, text.size(), file_);
    std::fflush(file_);
}

}  // namespace kelmora::devsim
