// Runs a fleet on one interface: reads requests from the link socket, lets
// the fleet answer, sends the answers when they are due, and serves the
// control socket, until the duration ends or SIGINT/SIGTERM arrives.
#pragma once

#include "control_socket.h"
#include "device_addresses.h"
#include "event_log.h"
#include "fleet.h"
#include "link_port.h"
#include "network_monitor.h"

#include <poll.h>

#include <memory>
#include <vector>

namespace kelmora::devsim {

struct RunLimits {
    double durationSec = 0;  // 0: no limit
    int stopSignalFd = -1;   // signalfd of SIGINT/SIGTERM, or -1
};

// Another socket served by the same loop (the UDP devices): its descriptors
// join every poll, and Service runs after each wake-up with their results.
class SidePort {
  public:
    virtual ~SidePort() = default;
    virtual void AppendPollFds(std::vector<pollfd>* fds) = 0;
    // False ends the run as an interface error.
    virtual bool Service(const pollfd* fds, double nowSec) = 0;
};

class LinkSimulator {
  public:
    LinkSimulator(Fleet* fleet, LinkPort* port, ControlSocket* control, EventLog* events)
        : fleet_(fleet), port_(port), control_(control), events_(events) {}

    // Returns 0 after a normal end, 1 when the interface failed.
    int Run(const RunLimits& limits);
    void AddSidePort(SidePort* side) { sides_.push_back(side); }
    // The plant's cabling (who is reachable, ring ports); none: all reachable.
    void SetNetwork(NetworkMonitor* network) { network_ = network; }
    // Devices fetch firmware from their own addresses; none: the interface's.
    void SetDeviceAddresses(DeviceAddresses* addresses) { addresses_ = addresses; }

  private:
    // ADDR_PAIR_REQ carries two addresses and a word that the devices pass
    // through; they are logged as they arrived.
    void LogAddrPair(const uint8_t* frame, size_t length, double at);

    Fleet* fleet_;
    LinkPort* port_;
    ControlSocket* control_;
    EventLog* events_;
    std::vector<SidePort*> sides_;
    NetworkMonitor* network_ = nullptr;
    DeviceAddresses* addresses_ = nullptr;
};

}  // namespace kelmora::devsim
