#include "app/copydata_commands.h"

#include "core/rollout_facts.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace kelmora::app {

int FirmwareJobType(uint32_t code) {
    switch (code) {
        case MSG_FW_JOB:
            return 5;
        case 115:
            return 4;
        case 116:
            return 3;
        case 117:
            return 6;
        case 129:
            return 7;
        default:
            return 0;
    }
}

namespace {

// The first n bytes of the payload, cut at a zero byte (a C sender's end).
std::string UpToZero(const uint8_t* payload, size_t n) {
    const void* zero = n ? std::memchr(payload, 0, n) : nullptr;
    if (zero)
        n = static_cast<size_t>(static_cast<const uint8_t*>(zero) - payload);
    return std::string(reinterpret_cast<const char*>(payload), n);
}

// Copies a fixed-size record; false (and the command refused) when the
// payload is shorter than the record. Bytes beyond the record are not read.
template <typename Record>
bool CopyRecord(const uint8_t* payload, size_t length, Record* out, DecodedCommand* cmd) {
    if (length < sizeof(Record)) {
        cmd->kind = DecodedCommand::Kind::kIgnored;
        cmd->refusal = "payload shorter than its record";
        return false;
    }
    // Copying instead of casting the pointer means the payload needs no particular alignment.
    std::memcpy(out, payload, sizeof(Record));
    return true;
}

}  // namespace

DecodedCommand DecodeCommand(uint32_t code, const uint8_t* payload, size_t length) {
    using Kind = DecodedCommand::Kind;
    DecodedCommand cmd;
    cmd.code = code;
    if (!payload)
        length = 0;
    switch (code) {
        case MSG_SCAN_START:
            cmd.kind = Kind::kScanStart;
            break;
        case MSG_SCAN_STOP:
            cmd.kind = Kind::kScanStop;
            break;
        case MSG_TFTP_START:
            cmd.kind = Kind::kTftpStart;
            break;
        case kPrivateMessage0464:
            cmd.kind = Kind::kPrivate;
            break;
        case MSG_SPECIFIC_IP_SET:
            if (CopyRecord(payload, length, &cmd.specific, &cmd))
                cmd.kind = Kind::kSpecificIpSet;
            break;
        case MSG_IP_SET:
            if (CopyRecord(payload, length, &cmd.ipSet, &cmd))
                cmd.kind = Kind::kIpSet;
            break;
        case MSG_IP_SET_NET:
            if (CopyRecord(payload, length, &cmd.ipSetNet, &cmd))
                cmd.kind = Kind::kIpSetNet;
            break;
        case MSG_ADDR_PAIR: {
            // The record is copied as far as the payload goes, into a zeroed record.
            size_t n = length < sizeof(AddrPairRecord) ? length : sizeof(AddrPairRecord);
            if (n)
                std::memcpy(&cmd.addrPair, payload, n);
            cmd.kind = Kind::kAddrPair;
            break;
        }
        case core::MSG_ROLLOUT_FACTS: {
            // JSON; a sender in C may end it with a zero byte.
            cmd.factsQuery = UpToZero(payload, length);
            cmd.kind = Kind::kRolloutFacts;
            break;
        }
        case MSG_SCAN_ADAPTER:
        case MSG_SCAN_BK: {
            cmd.adapterName = UpToZero(payload, std::min(length, kAdapterNameMax));
            cmd.background = code == MSG_SCAN_BK;
            cmd.kind = Kind::kScanAdapter;
            break;
        }
        case MSG_FW_JOB:
        case 115:
        case 116:
        case 117:
        case 129: {
            if (length < sizeof(FwJobRecord)) {
                cmd.refusal = "payload shorter than its record";
                break;
            }
            auto job = std::make_unique<FwJobRecord>();
            std::memcpy(job.get(), payload, sizeof(FwJobRecord));
            if (job->targetCount > kFwJobSlots || job->itemCount > kFwJobSlots) {
                cmd.refusal = "count above the record's 256 slots";
                break;
            }
            cmd.firmwareJob = std::move(job);
            cmd.jobType = FirmwareJobType(code);
            cmd.kind = Kind::kFirmwareJob;
            break;
        }
        default:
            break;
    }
    return cmd;
}

IpSetRecord IpSetFromNetRecord(const IpSetNetRecord& net, const uint8_t adapterMac[24]) {
    IpSetRecord r;
    std::memset(&r, 0, sizeof r);
    // Bytes 0-23 of the payload: the 12 address bytes and the network-order IP
    // and mask, as the record of code 105 expects them.
    std::memcpy(r.deviceMac, &net, sizeof r.deviceMac);
    std::memcpy(r.sourceMac, adapterMac, sizeof r.sourceMac);
    r.ip = ntohl(net.ip);
    r.mask = ntohl(net.mask);
    r.gateway = ntohl(net.gateway);
    r.rowCount = 0;
    return r;
}

IpSetNetRecord MakeIpSetNetRecord(const uint8_t mac[6], uint32_t ip, uint32_t mask,
                                  uint32_t gateway) {
    IpSetNetRecord r;
    std::memset(&r, 0, sizeof r);
    // Six bytes are given; the rest of the address field stays zero.
    std::memcpy(r.deviceMac, mac, 6);
    r.ip = htonl(ip);
    r.mask = htonl(mask);
    r.gateway = htonl(gateway);
    return r;
}

SpecificSetParams MakeSpecificSetParams(const uint8_t mac[6], uint32_t ip, uint32_t mask,
                                        uint32_t gateway, std::string_view model) {
    SpecificSetParams p;
    std::memset(&p, 0, sizeof p);
    std::memcpy(p.mac, mac, 6);
    p.ip = ip;
    p.mask = mask;
    p.gateway = gateway;
    // Cutting the model at 30 characters leaves the zero from the memset as its end, so a
    // 34-character model keeps its first 30. Unlike in MakeIpSetNetRecord(), the addresses above
    // stay in host order.
    std::memcpy(p.model, model.data(), std::min<size_t>(model.size(), 30));
    return p;
}

}  // namespace kelmora::app
