#include "udpdisc/datagram_capture.h"

#include "devlink/capture_recording.h"
#include "devlink/capture_session.h"
#include "devlink/device_protocol.h"
#include "udpdisc/specific_datagrams.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

namespace kelmora::udpdisc {

namespace {

constexpr size_t kIpHeaderSize = 20;
constexpr size_t kUdpHeaderSize = 8;

uint16_t HeaderChecksum(const uint8_t* header, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += uint32_t(header[i] << 8 | header[i + 1]);
    // Folds the carries back into the low 16 bits until none is left: 0x2FFFE gives 0x10000, then
    // 0x0001.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

}  // namespace

std::vector<uint8_t> Ipv4UdpPacket(in_addr_t source, in_port_t sourcePort, in_addr_t destination,
                                   in_port_t destinationPort, const uint8_t* payload,
                                   size_t length) {
    const size_t total = kIpHeaderSize + kUdpHeaderSize + length;
    std::vector<uint8_t> packet(total, 0);
    uint8_t* ip = packet.data();
    ip[0] = 0x45;  // version 4, five 32-bit words
    // With 28 header bytes, a payload above 65507 bytes would wrap this 16-bit field.
    devlink::WriteBe16(ip + 2, uint16_t(total));
    ip[8] = 64;           // TTL
    ip[9] = IPPROTO_UDP;  // protocol
    std::memcpy(ip + 12, &source, 4);
    std::memcpy(ip + 16, &destination, 4);
    // Comes after the other header fields because the sum covers them, while bytes 10 and 11 are
    // still zero.
    devlink::WriteBe16(ip + 10, HeaderChecksum(ip, kIpHeaderSize));
    uint8_t* udp = ip + kIpHeaderSize;
    std::memcpy(udp, &sourcePort, 2);
    std::memcpy(udp + 2, &destinationPort, 2);
    devlink::WriteBe16(udp + 4, uint16_t(kUdpHeaderSize + length));
    if (length > 0)
        std::memcpy(udp + kUdpHeaderSize, payload, length);
    return packet;
}

void EnableDestinationInfo(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
}

ssize_t ReceiveRecorded(int fd, uint8_t* buffer, size_t size) {
    sockaddr_in from{};
    iovec iov{buffer, size};
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT);
    // An empty queue also ends here, with nothing recorded; a result of 0 is an empty datagram and
    // is recorded.
    if (n < 0)
        return n;
    in_addr_t to = htonl(INADDR_ANY);
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            to = info.ipi_addr.s_addr;
        }
    }
    devlink::RecordUdpPacket(devlink::PacketDirection::Inbound,
                             Ipv4UdpPacket(from.sin_addr.s_addr, from.sin_port, to,
                                           htons(kAnswerPort), buffer, size_t(n)));
    return n;
}

void RecordSent(int fd, const sockaddr_in& destination, const uint8_t* data, size_t length) {
    sockaddr_in local{};
    socklen_t localSize = sizeof local;
    // An unbound socket gets its port at its first send, so this must run after the send to see
    // the real one.
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize);
    in_addr_t source = local.sin_addr.s_addr;
    in_addr ownAddress{};
    if (inet_pton(AF_INET, devlink::ManagerIpText().c_str(), &ownAddress) == 1)
        source = ownAddress.s_addr;
    // A copy, so that blanking the credential leaves the caller's request intact.
    std::vector<uint8_t> payload(data, data + length);
    std::string comment;
    // The field ends at 64 + 32 = 96, so a 98-byte set request qualifies; testing the length first
    // also keeps the opcode read in bounds.
    if (length >= kOffCredential + kCredentialField && data[kOffOpcode] == kOpSet) {
        std::memset(payload.data() + kOffCredential, 0, kCredentialField);
        comment = "credential field withheld from the capture";
    }
    devlink::RecordUdpPacket(devlink::PacketDirection::Outbound,
                             Ipv4UdpPacket(source, local.sin_port, destination.sin_addr.s_addr,
                                           destination.sin_port, payload.data(), payload.size()),
                             std::move(comment));
}

}  // namespace kelmora::udpdisc
