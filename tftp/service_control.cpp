/*
 * Stops a running systemd unit over D-Bus and waits until it is down. ServiceHandOverPass drives
 * one attempt: it opens the manager, lets StopInstalledService query, request the stop and poll,
 * then closes the connection. The manager holds one bus connection between Open and Close, and
 * Query and RequestStop give up early without it. Bus functions are reached through a table of
 * pointers filled at run time, so Open checks that the table is complete before anything else uses
 * it.
 */
#include "service_control.h"

#include <dlfcn.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace kelmora::tftp {
namespace {

// libsystemd is loaded when a service is first stopped: the server itself
// never needs it, and without it the standalone server maps a dozen fewer
// libraries.
struct SdBusApi {
    decltype(&::sd_bus_open_system) open_system = nullptr;
    decltype(&::sd_bus_call_method) call_method = nullptr;
    decltype(&::sd_bus_error_free) error_free = nullptr;
    decltype(&::sd_bus_message_read) message_read = nullptr;
    decltype(&::sd_bus_message_unref) message_unref = nullptr;
    decltype(&::sd_bus_get_property_string) get_property_string = nullptr;
    decltype(&::sd_bus_flush_close_unref) flush_close_unref = nullptr;
    std::string error;

    // If loading fails the pointers stay null, so ok() has to be true before one of them is
    // called. The handle is kept open, because the pointers would dangle once the library was
    // unmapped.
    SdBusApi() {
        void* lib = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* why = ::dlerror();
            error = why ? why : "libsystemd.so.0 cannot be loaded";
            return;
        }
        Load(lib, open_system, "sd_bus_open_system");
        Load(lib, call_method, "sd_bus_call_method");
        Load(lib, error_free, "sd_bus_error_free");
        Load(lib, message_read, "sd_bus_message_read");
        Load(lib, message_unref, "sd_bus_message_unref");
        Load(lib, get_property_string, "sd_bus_get_property_string");
        Load(lib, flush_close_unref, "sd_bus_flush_close_unref");
    }
    // Keeps the name of the first missing symbol; later misses do not overwrite it. A single miss
    // is enough to make ok() false.
    template <typename F>
    void Load(void* lib, F& fn, const char* name) {
        fn = reinterpret_cast<F>(::dlsym(lib, name));
        if (!fn && error.empty())
            error = std::string("libsystemd lacks ") + name;
    }
    bool ok() const { return error.empty(); }
};

// Initialization of a local static is thread-safe, and the object is never deleted, so a manager
// destroyed during program exit can still call through it.
const SdBusApi& SdBus() {
    static const SdBusApi* api = new SdBusApi;  // loaded once, kept for the process
    return *api;
}

// 100 polls with 500 ms between them give a stopping unit about 50 seconds, plus the time the
// queries take.
constexpr int kStopPolls = 100;
constexpr auto kPollInterval = std::chrono::milliseconds(500);

class SystemdServiceManager : public ServiceManager {
  public:
    ~SystemdServiceManager() override { Close(); }

    OpenResult Open(std::string* error) override {
        Close();
        if (!SdBus().ok())
            return OpenResult::Absent;  // no libsystemd: no systemd either
        int r = SdBus().open_system(&bus_);
        if (r < 0) {
            // A null bus_ is what the other methods take as "not connected", so a failed open must
            // leave it null.
            bus_ = nullptr;
            // No socket, or nobody listening on it: no system bus runs.
            if (r == -ENOENT || r == -ECONNREFUSED)
                return OpenResult::Absent;
            if (error)
                *error = std::strerror(-r);
            return OpenResult::Failed;
        }
        return OpenResult::Opened;
    }

    // Works in two steps: GetUnit turns the unit name into an object path, then the ActiveState
    // property is read from that object.
    State Query(const std::string& unit) override {
        if (!bus_)
            return State::Missing;
        sd_bus_error err = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int r = SdBus().call_method(bus_, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                    "org.freedesktop.systemd1.Manager", "GetUnit", &err, &reply,
                                    "s", unit.c_str());
        // Freeing also resets err to its null state, so the second call can use it again.
        SdBus().error_free(&err);
        if (r < 0)
            return State::Missing;  // not loaded: neither installed nor running
        const char* path = nullptr;
        std::string objectPath;
        // The path points into the reply message, so it is copied before the message is released.
        if (SdBus().message_read(reply, "o", &path) >= 0 && path)
            objectPath = path;
        SdBus().message_unref(reply);
        if (objectPath.empty())
            return State::Missing;
        char* state = nullptr;
        r = SdBus().get_property_string(bus_, "org.freedesktop.systemd1", objectPath.c_str(),
                                        "org.freedesktop.systemd1.Unit", "ActiveState", &err,
                                        &state);
        SdBus().error_free(&err);
        if (r < 0 || !state)
            return State::Missing;
        std::string s = state;
        std::free(state);
        // States such as "activating" and "deactivating" count as Running, so a unit that is still
        // shutting down keeps being polled.
        return s == "inactive" || s == "failed" ? State::Stopped : State::Running;
    }

    bool RequestStop(const std::string& unit, std::string* error) override {
        if (!bus_) {
            if (error)
                *error = "not connected to the service manager";
            return false;
        }
        sd_bus_error err = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int r = SdBus().call_method(bus_, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                    "org.freedesktop.systemd1.Manager", "StopUnit", &err, &reply,
                                    "ss", unit.c_str(), "replace");
        // The message text belongs to err, so it is copied out before error_free.
        if (r < 0 && error)
            *error = err.message ? err.message : std::strerror(-r);
        SdBus().error_free(&err);
        SdBus().message_unref(reply);
        // Success means that the stop job was accepted, not that the unit is down;
        // StopInstalledService polls for that.
        return r >= 0;
    }

    void Close() override {
        if (bus_)
            SdBus().flush_close_unref(bus_);
        bus_ = nullptr;
    }

  private:
    sd_bus* bus_ = nullptr;
};

// Calling an empty std::function throws, so text without a sink is dropped.
void Say(const HandOverIo& io, std::string_view text) {
    if (io.out)
        io.out(text);
}

}  // namespace

std::unique_ptr<ServiceManager> MakeSystemdServiceManager() {
    return std::make_unique<SystemdServiceManager>();
}

bool StopInstalledService(ServiceManager& m, const std::string& unit, const HandOverIo& io) {
    if (m.Query(unit) != ServiceManager::State::Running)
        return true;
    std::string error;
    bool sent = m.RequestStop(unit, &error);
    Say(io, "Stopping Service.");
    if (!sent) {
        Say(io, "Failed\nError: " + error + "\n");
        return false;
    }
    // The first query follows the request without a wait. A unit seen running twice and stopped at
    // the third query prints "Stopping Service...Stopped" after about one second.
    for (int i = 0; i < kStopPolls; ++i) {
        if (m.Query(unit) != ServiceManager::State::Running) {
            Say(io, "Stopped\n");
            return true;
        }
        if (io.sleep)
            io.sleep(kPollInterval);
        else
            std::this_thread::sleep_for(kPollInterval);
        Say(io, ".");
    }
    Say(io, "Failed\n");
    return false;
}

bool ServiceHandOverPass(ServiceManager& m, const std::string& unit, const HandOverIo& io) {
    std::string error;
    switch (m.Open(&error)) {
        case ServiceManager::OpenResult::Opened:
            break;
        case ServiceManager::OpenResult::Absent:
            if (!m.absenceSaid)
                Say(io, "no service manager: nothing to stop\n");
            m.absenceSaid = true;
            return true;
        case ServiceManager::OpenResult::Failed:
            // The system's text for the error; nothing waits for a key here.
            Say(io, "Error: " + error + "\n");
            return true;
    }
    bool ok = StopInstalledService(m, unit, io);
    m.Close();
    return ok;
}

}  // namespace kelmora::tftp
