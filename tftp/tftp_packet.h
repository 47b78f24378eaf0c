// TFTP packets as this server reads and writes them: request parsing, option
// negotiation, and the ERROR, ACK and OACK replies. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::tftp {

enum Opcode : uint16_t { kRrq = 1, kWrq = 2, kData = 3, kAck = 4, kError = 5, kOack = 6 };

// The request datagram and reply packet limit (512 data bytes + 4).
inline constexpr size_t kPacketLimit = 516;
inline constexpr size_t kMaxRequestName = 255;
inline constexpr size_t kMaxMode = 25;

struct TftpError {
    uint16_t code = 0;
    std::string text;
};

struct ParsedRequest {
    uint16_t opcode = 0;
    std::string name;
    std::string mode;
    std::vector<std::string> options;  // the strings after the mode, in order
};

// Big-endian 16-bit field at offset; missing bytes read as 0.
uint16_t ReadU16(std::string_view packet, size_t offset);

// Splits an RRQ/WRQ datagram. The last byte counts as a terminator whatever
// it holds. Errors are the malformed-name and malformed-mode replies.
struct ParseResult {
    ParsedRequest request;
    std::optional<TftpError> error;
};
ParseResult ParseRequest(std::string_view datagram);

// "netascii" and "ascii" select the text conversion.
bool IsTextMode(std::string_view mode);

// The most a window of unacknowledged blocks may hold; larger blocks are
// granted a smaller window.
inline constexpr uint32_t kMaxWindowBytes = 256 * 1024;

struct Negotiation {
    uint16_t blockSize = 512;
    uint16_t windowSize = 1;  // 1: lock-step
    uint16_t timeout = 0;
    bool timeoutGranted = false;  // the client asked for a timeout, and got it
    std::string oack;             // empty when no option string follows the mode
    std::optional<TftpError> error;
};
// Walks the option strings: blksize, tsize, timeout and windowsize are granted and echoed
// as the client spelled them; other strings are skipped one at a time. An
// option whose echo would not fit into the 516-byte reply is left out and not
// applied. fileSize is the RRQ's size for "tsize" (nullopt: size unknown,
// which is an error only when "tsize" is asked for). A "timeout" is granted
// as 1 to maxTimeout seconds, a "windowsize" as 1 to maxWindowSize blocks
// and at most maxWindowBytes of them (at least one block); with maxWindowSize
// 0, or a window of 0 asked for, "windowsize" is not answered and the transfer
// stays lock-step.
Negotiation NegotiateOptions(const ParsedRequest& request, uint16_t maxBlockSize,
                             uint16_t defaultTimeout, std::optional<uint64_t> fileSize,
                             uint16_t maxTimeout = 255, uint16_t maxWindowSize = 0,
                             uint32_t maxWindowBytes = kMaxWindowBytes);

std::string ErrorPacket(uint16_t code, std::string_view text);
std::string AckPacket(uint16_t block);

}  // namespace kelmora::tftp
