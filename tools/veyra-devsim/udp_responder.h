// Serves the fleet's specific-type devices on the simulator's loop: reads the
// datagrams waiting on the UDP port, lets the devices answer or take their set
// requests, broadcasts the answers and writes the events (udp_request,
// udp_ip_set, udp_set_refused; a credential is never written).
#pragma once

#include "event_log.h"
#include "fleet.h"
#include "link_simulator.h"
#include "udp_port.h"

namespace kelmora::devsim {

class UdpResponder : public SidePort {
  public:
    UdpResponder(Fleet* fleet, UdpPort* port, EventLog* events)
        : fleet_(fleet), port_(port), events_(events) {}

    void AppendPollFds(std::vector<pollfd>* fds) override;
    bool Service(const pollfd* fds, double nowSec) override;

  private:
    Fleet* fleet_;
    UdpPort* port_;
    EventLog* events_;
};

// True when any device of the fleet is a specific-type (UDP) device.
bool HasUdpDevices(const Fleet& fleet);

}  // namespace kelmora::devsim
