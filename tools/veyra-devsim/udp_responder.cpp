/*
 * Answers discovery datagrams from inside a poll loop. The loop collects the descriptor through
 * AppendPollFds and passes the polled entry to Service, which drains the socket, lets the fleet
 * handle each datagram, broadcasts the answers and then logs what happened. The fleet, port and
 * log are borrowed pointers and must outlive the responder.
 */
#include "udp_responder.h"

#include "udp_device.h"

namespace kelmora::devsim {

namespace {

const char* KindName(UdpRequestKind kind) {
    switch (kind) {
        case UdpRequestKind::Probe:
            return "probe";
        case UdpRequestKind::Set:
            return "set";
        case UdpRequestKind::Other:
            return "other";
    }
    return "other";
}

}  // namespace

// Adds exactly one entry. Service looks at fds[0], so it must be given a pointer to this entry,
// not to the start of a longer list.
void UdpResponder::AppendPollFds(std::vector<pollfd>* fds) {
    fds->push_back(pollfd{port_->Fd(), POLLIN, 0});
}

bool UdpResponder::Service(const pollfd* fds, double nowSec) {
    if (fds[0].revents & POLLNVAL)
        return false;
    // POLLERR goes on to Receive, whose recv picks up the pending socket error.
    if (!(fds[0].revents & (POLLIN | POLLERR)))
        return true;
    uint8_t buffer[2048];
    // Reads until nothing waits, so a burst of probes is served in one turn.
    for (;;) {
        const long n = port_->Receive(buffer, sizeof buffer);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        UdpHandleResult r = HandleUdpDatagram(*fleet_, buffer, size_t(n), nowSec);
        // A partly sent batch counts as a failure and returns before the events of this datagram
        // are written.
        if (!r.answers.empty() && port_->SendBatch(r.answers) != r.answers.size())
            return false;
        // The answers are already out here; the events below dereference r.request, so they need
        // one.
        if (!r.request || !events_->Enabled())
            continue;
        events_->Write("udp_request", nowSec,
                       {{"kind", KindName(r.request->kind)},
                        {"opcode", r.request->opcode},
                        {"to", FormatMac(r.request->target)},
                        {"addressed", r.addressed},
                        {"silent", r.silent},
                        {"answers", r.answers.size()}});
        // The indices point into the fleet, which is read after handling, so the event shows the
        // device's present values; the model comes from the request.
        for (size_t i : r.changed) {
            const SimDevice& d = fleet_->Device(i);
            events_->Write("udp_ip_set", nowSec,
                           {{"mac", FormatMac(d.mac)},
                            {"ip", FormatIpv4(d.ip)},
                            {"mask", FormatIpv4(d.mask)},
                            {"gateway", FormatIpv4(d.gateway)},
                            {"model", r.request->model}});
        }
        for (size_t i : r.refused) {
            events_->Write("udp_set_refused", nowSec,
                           {{"mac", FormatMac(fleet_->Device(i).mac)}, {"reason", "credential"}});
        }
    }
}

// Stops at the first match; an empty fleet gives false.
bool HasUdpDevices(const Fleet& fleet) {
    for (size_t i = 0; i < fleet.Size(); ++i) {
        if (fleet.Device(i).udp.enabled)
            return true;
    }
    return false;
}

}  // namespace kelmora::devsim
