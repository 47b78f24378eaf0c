// Events of the simulator as JSON lines, for tests and scripts. Each line is
// one object with "event" and "t" (seconds since start), flushed at once.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <string>

namespace kelmora::devsim {

class EventLog {
  public:
    // Disabled log: Write does nothing.
    EventLog() = default;
    // "-" writes to standard output. False with *error when the file cannot be
    // opened.
    bool Open(const std::string& path, std::string* error);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    bool Enabled() const { return file_ != nullptr; }
    void Write(const char* event, double t, nlohmann::json fields = nlohmann::json::object());

  private:
    FILE* file_ = nullptr;
    bool owned_ = false;
};

}  // namespace kelmora::devsim
