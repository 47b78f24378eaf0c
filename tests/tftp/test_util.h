// Shared helpers of the TFTP tests: temporary folders, free loopback ports,
// a raw client that speaks bytes, and a server in a temporary program folder.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "tftp/tftp_packet.h"
#include "tftp/tftp_server.h"

namespace kelmora::tftp::test {

namespace fs = std::filesystem;

// Owns one directory from construction to destruction. Pass it by reference, as the tests do: a
// copy would hold the same path and remove the directory when it dies.
class TempDir {
  public:
    TempDir() {
        // mkdtemp writes the unique name over the six X's in place, so it needs this writable
        // string.
        std::string tmpl = (fs::temp_directory_path() / "kelmora-tftp-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

  private:
    fs::path path_;
};

inline void WriteFile(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    // The temporary stream is closed at the end of this statement, so the bytes can be read back
    // once the function returns. An existing file is replaced.
    std::ofstream(p, std::ios::binary) << bytes;
}

// A file that can't be opened reads as an empty string, the same as an empty file.
inline std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Binds to port 0 so that the kernel picks a free port, then reads the number back. The socket is
// closed before returning, so the port is free to bind but not reserved.
inline uint16_t FreeUdpPort() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

inline std::string U16(uint16_t v) {
    // High byte first, as TFTP sends numbers: 1002 (0x03EA) becomes 03 EA. The braces build the
    // string from two chars, so zero bytes are kept.
    return std::string{char(v >> 8), char(v & 0xFF)};
}

// "name\0value\0..." from a list of strings.
inline std::string Strings(std::initializer_list<std::string> parts) {
    std::string out;
    // The terminator is added as a one-char string, because appending the literal "\0" would add
    // nothing.
    for (const auto& p : parts)
        out += p + std::string(1, '\0');
    return out;
}

// For example, {"f.bin", "octet"} gives 2 + 6 + 6 = 14 bytes. Options follow the mode as name and
// value pairs.
inline std::string Request(uint16_t opcode, std::initializer_list<std::string> parts) {
    return U16(opcode) + Strings(parts);
}

struct Datagram {
    std::string bytes;
    uint16_t fromPort = 0;
    uint16_t opcode() const { return ReadU16At(0); }
    uint16_t number() const { return ReadU16At(2); }  // block or error code
    // Stops at the first zero byte, which suits error messages. File data may hold zeros, so take
    // that from bytes instead.
    std::string text() const { return bytes.size() > 4 ? std::string(bytes.c_str() + 4) : ""; }
    uint16_t ReadU16At(size_t i) const {
        // The uint8_t casts stop a signed char from spreading its sign: 03 EA must give 1002, not
        // 0xFFEA. A datagram too short gives 0, which is also a valid block number.
        return bytes.size() < i + 2 ? 0
                                    : uint16_t((uint8_t(bytes[i]) << 8) | uint8_t(bytes[i + 1]));
    }
};

// A UDP client on 127.0.0.1 (or another loopback address, host order) that
// sends and receives raw TFTP datagrams.
class RawClient {
  public:
    explicit RawClient(uint32_t hostOrderAddress = INADDR_LOOPBACK) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(hostOrderAddress);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~RawClient() { ::close(fd_); }
    // The descriptor has one owner; a copy would close it twice.
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Where SendTo sends (host order); 127.0.0.1 unless told.
    void SetServer(uint32_t hostOrderAddress) { server_ = hostOrderAddress; }
    void SendTo(uint16_t port, const std::string& bytes) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(server_);
        a.sin_port = htons(port);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // Sends to the port the last datagram came from (the transfer socket).
    void Reply(const std::string& bytes) { SendTo(peerPort_, bytes); }
    // Opcode 4 is ACK. It goes to the port stored by Receive, so a datagram must have arrived
    // first.
    void Ack(uint16_t block) { Reply(U16(4) + U16(block)); }

    // Returns one datagram, or nullopt on a timeout or socket error, which leaves the stored peer
    // port as it was.
    std::optional<Datagram> Receive(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0)
            return std::nullopt;
        // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut
        // short.
        std::string buf(70000, '\0');
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t got =
            ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (got < 0)
            return std::nullopt;
        buf.resize(static_cast<size_t>(got));
        peerPort_ = ntohs(from.sin_port);
        return Datagram{buf, peerPort_};
    }
    uint16_t peerPort() const { return peerPort_; }

  private:
    int fd_ = -1;
    uint32_t server_ = INADDR_LOOPBACK;
    uint16_t peerPort_ = 0;
};

// A server in its own temporary program folder, listening on 127.0.0.1 only.
class ServerHarness {
  public:
    // settings: extra INI text; a [LISTEN-ON] 127.0.0.1:port section is
    // added unless the text has its own.
    explicit ServerHarness(const std::string& settings = "",
                           std::function<void(TftpServerOptions&)> adjust = nullptr) {
        port_ = FreeUdpPort();
        std::string ini = settings;
        if (ini.find("[LISTEN-ON]") == std::string::npos)
            ini += "\n[LISTEN-ON]\n127.0.0.1:" + std::to_string(port_) + "\n";
        WriteFile(dir_.path() / "srv.ini", ini);
        fs::create_directories(dir_.path() / "log");
        fs::create_directories(dir_.path() / "files");
        TftpServerOptions o;
        o.files = MakeTftpFileNames(dir_.str(), "srv");
        o.namePrefix =
            "test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++) + "-";
        firmware_ = std::make_shared<FirmwareDirectory>();
        firmware_->Set(files().string() + "/");
        o.firmwareDirectory = firmware_;
        o.out = [this](std::string_view t) {
            std::lock_guard lock(outMutex_);
            out_ += t;
        };
        if (adjust)
            adjust(o);
        options_ = o;
        server_ = std::make_unique<TftpServer>(o);
    }

    // Returns what the server's Start gave. The result of the wait is not passed on, so Started
    // alone doesn't prove readiness.
    TftpServer::StartResult Start(bool waitReady = true) {
        auto r = server_->Start();
        if (waitReady && r == TftpServer::StartResult::Started)
            server_->WaitReady(std::chrono::seconds(5));
        return r;
    }
    TftpServer& server() { return *server_; }
    const TftpServerOptions& options() const { return options_; }
    uint16_t port() const { return port_; }
    fs::path files() const { return dir_.path() / "files"; }
    const TempDir& dir() const { return dir_; }
    std::shared_ptr<FirmwareDirectory> firmware() { return firmware_; }
    std::string Output() {
        std::lock_guard lock(outMutex_);
        return out_;
    }
    // Today's log, or "" when none.
    std::string Log() const {
        for (const auto& e : fs::directory_iterator(dir_.path() / "log"))
            return ReadFile(e.path());
        return "";
    }
    // Waits until the log holds the text.
    bool WaitLog(const std::string& text,
                 std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (Log().find(text) != std::string::npos)
                return true;
            // The log is read afresh on each round, as the server may still be writing it.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

  private:
    static inline int counter_ = 0;
    TempDir dir_;
    uint16_t port_ = 0;
    std::shared_ptr<FirmwareDirectory> firmware_;
    std::mutex outMutex_;
    std::string out_;
    TftpServerOptions options_;
    // Declared last so that it is destroyed first, while the output buffer, its mutex and the
    // folder still exist.
    std::unique_ptr<TftpServer> server_;
};

}  // namespace kelmora::tftp::test

namespace kelmora::tftp::test {
inline std::string AckPacketBytes(uint16_t block) {
    return U16(4) + U16(block);
}
// A folder's mode and owner, and what the server says when it refuses
// such a folder (null: it accepts it).
struct FolderCase {
    const char* what;
    mode_t mode;
    uid_t owner;  // 0: the test's own user
    const char* reason;
};

// A client's ERROR 0 with text, as it ends a transfer.
inline std::string ErrorPacketBytes(const std::string& text) {
    return U16(kError) + U16(0) + text + std::string(1, '\0');
}
}  // namespace kelmora::tftp::test
