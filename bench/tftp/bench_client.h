// What the benchmark's TFTP clients share: the served files as the client
// expects them, and the few packets a reading client sends.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bench_tftp {

// The files named on the command line: the names to request and the bytes
// each must arrive as.
struct ServedFiles {
    std::vector<std::string> names, contents;
};

inline ServedFiles LoadFiles(int argc, char** argv, int first) {
    ServedFiles f;
    for (int i = first; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        f.contents.push_back(s.str());
        std::string p = argv[i];
        f.names.push_back(p.substr(p.rfind('/') + 1));
    }
    return f;
}

// A window of 1 leaves "windowsize" out: the request of a lock-step client.
inline std::string ReadRequest(const std::string& name, size_t blksize, unsigned window = 1) {
    std::string r = std::string{0, 1} + name + '\0' + "octet" + '\0' + "blksize" + '\0' +
                    std::to_string(blksize) + '\0';
    if (window > 1)
        r += std::string("windowsize") + '\0' + std::to_string(window) + '\0';
    return r;
}

inline std::string Ack(uint16_t block) {
    return std::string{0, 4, char(block >> 8), char(block & 0xFF)};
}

// Opcode and block number of a received packet of at least 4 bytes.
inline uint16_t Opcode(const char* p) {
    return static_cast<uint16_t>((uint8_t(p[0]) << 8) | uint8_t(p[1]));
}
inline uint16_t BlockNumber(const char* p) {
    return static_cast<uint16_t>((uint8_t(p[2]) << 8) | uint8_t(p[3]));
}

}  // namespace bench_tftp
