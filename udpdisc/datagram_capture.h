// Recording of the UDP discovery datagrams for the session's capture
// (devlink/capture_recording.h). The sockets see only the UDP payload, so each
// datagram is recorded as an IPv4/UDP packet built from the addresses the
// socket knows: for a received one its sender and the address it was sent to
// (IP_PKTINFO), for a sent one the scan adapter's address and the socket's port.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelmora::udpdisc {

// An IPv4 header (20 bytes, TTL 64, no options, header checksum filled in)
// and a UDP header (checksum 0: not computed, which IPv4 allows) in front of
// the payload. Addresses and ports in network order.
std::vector<uint8_t> Ipv4UdpPacket(in_addr_t source, in_port_t sourcePort, in_addr_t destination,
                                   in_port_t destinationPort, const uint8_t* payload,
                                   size_t length);

// Asks the receive socket for each datagram's destination address.
void EnableDestinationInfo(int fd);

// recv(fd, buffer, size, MSG_DONTWAIT) that also records what it read.
ssize_t ReceiveRecorded(int fd, uint8_t* buffer, size_t size);

// Records a request that left on fd for destination. The credential field of a
// set request is withheld (zeroed, with a comment saying so): a capture is
// made to be sent to others.
void RecordSent(int fd, const sockaddr_in& destination, const uint8_t* data, size_t length);

}  // namespace kelmora::udpdisc
