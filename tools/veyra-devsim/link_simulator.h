// Runs a fleet on one interface: reads requests from the link socket, lets
// the fleet answer, sends the answers when they are due, and serves the
// control socket, until the duration ends or SIGINT/SIGTERM arrives.
#pragma once

#include "control_socket.h"
#include "event_log.h"
#include "fleet.h"
#include "link_port.h"

#include <memory>

namespace kelmora::devsim {

struct RunLimits {
    double durationSec = 0;  // 0: no limit
    int stopSignalFd = -1;   // signalfd of SIGINT/SIGTERM, or -1
};

class LinkSimulator {
  public:
    LinkSimulator(Fleet* fleet, LinkPort* port, ControlSocket* control, EventLog* events)
        : fleet_(fleet), port_(port), control_(control), events_(events) {}

    // Returns 0 after a normal end, 1 when the interface failed.
    int Run(const RunLimits& limits);

  private:
    Fleet* fleet_;
    LinkPort* port_;
    ControlSocket* control_;
    EventLog* events_;
};

}  // namespace kelmora::devsim
