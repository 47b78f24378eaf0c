// Hand-over from an installed TFTP service: before the built-in server
// starts, a running system service of that name (systemd unit, default
// "TFTPServer.service") is stopped so that it frees port 69.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kelmora::tftp {

inline constexpr const char* kDefaultServiceUnit = "TFTPServer.service";

class ServiceManager {
  public:
    enum class State { Missing, Stopped, Running };
    // Absent: no service manager runs on this system (no system bus, no
    // systemd), so no service can hold the port. Failed: one is there but
    // the connection was refused.
    enum class OpenResult { Opened, Absent, Failed };
    virtual ~ServiceManager() = default;
    // Connects to the service manager; Failed with a readable reason when it cannot.
    virtual OpenResult Open(std::string* error) = 0;
    virtual State Query(const std::string& unit) = 0;
    // Sends the stop; false with the manager's reason when it refused it.
    virtual bool RequestStop(const std::string& unit, std::string* error) = 0;
    virtual void Close() = 0;

    // Set once "no service manager" has been said, so that the passes of one
    // start say it once.
    bool absenceSaid = false;
};

// systemd through its D-Bus API on the system bus.
std::unique_ptr<ServiceManager> MakeSystemdServiceManager();

struct HandOverIo {
    std::function<void(std::string_view)> out;             // standard-output texts
    std::function<void(std::chrono::milliseconds)> sleep;  // between status polls
};

// Stops the unit when it runs: "Stopping Service.", a dot per 500 ms poll, up
// to 100 polls, then "Stopped\n" (true) or "Failed\n" (false). True also when
// it is missing or already stopped. A stop the manager refuses (no right to
// stop it, for one) fails at once with its reason instead of being polled.
bool StopInstalledService(ServiceManager& manager, const std::string& unit, const HandOverIo& io);

// One pass: open the manager (a manager that cannot be opened is reported
// and counts as success; with none at all there is nothing to stop, which the
// first pass says in one plain line), stop the unit, close. False only when
// it did not stop.
bool ServiceHandOverPass(ServiceManager& manager, const std::string& unit, const HandOverIo& io);

}  // namespace kelmora::tftp
