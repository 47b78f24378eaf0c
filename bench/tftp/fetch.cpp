// A minimal TFTP read client for the benchmark: one thread per flow, each in
// lock-step with blocking calls, the same way the ping-pong limit's receiver
// works, so a row measures the server and not the client. Every block is
// checked against the file on disk. A request or ACK that gets no answer for
// two seconds is sent again, as real clients do.
// usage: tftp_fetch PORT BLKSIZE FLOWS FILE...
// Flow i reads FILE[i % count]; prints "MB/s intact".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string ReadAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// True when the whole file arrived intact.
bool Fetch(uint16_t port, size_t blksize, const std::string& name, const std::string& content) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(port);
    std::string last = std::string{0, 1} + name + '\0' + "octet" + '\0' + "blksize" + '\0' +
                       std::to_string(blksize) + '\0';
    sendto(fd, last.data(), last.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
    std::vector<char> buf(blksize + 64);
    size_t received = 0;
    uint16_t expected = 1;
    bool connected = false, intact = true;
    int silent = 0;
    for (;;) {
        ssize_t got;
        if (connected) {
            got = recv(fd, buf.data(), buf.size(), 0);
        } else {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            got = recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (got >= 0) {
                connect(fd, reinterpret_cast<sockaddr*>(&from), len);
                connected = true;
            }
        }
        if (got < 0) {
            if (++silent > 15)
                break;
            if (connected)
                send(fd, last.data(), last.size(), 0);
            else
                sendto(fd, last.data(), last.size(), 0, reinterpret_cast<sockaddr*>(&server),
                       sizeof server);
            continue;
        }
        silent = 0;
        if (got < 4)
            continue;
        uint16_t op = static_cast<uint16_t>((uint8_t(buf[0]) << 8) | uint8_t(buf[1]));
        uint16_t block = static_cast<uint16_t>((uint8_t(buf[2]) << 8) | uint8_t(buf[3]));
        if (op == 6) {
            last = std::string{0, 4, 0, 0};
        } else if (op == 3 && block == expected) {
            size_t data = static_cast<size_t>(got) - 4;
            if (received + data > content.size() ||
                std::memcmp(buf.data() + 4, content.data() + received, data) != 0)
                intact = false;
            received += data;
            last = std::string{0, 4, char(block >> 8), char(block & 0xFF)};
            ++expected;
            if (data < blksize) {
                send(fd, last.data(), last.size(), 0);
                close(fd);
                return intact && received == content.size();
            }
        } else if (op == 3) {
            // A retransmission: acknowledged again below.
        } else {
            break;  // an ERROR
        }
        send(fd, last.data(), last.size(), 0);
    }
    close(fd);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: tftp_fetch PORT BLKSIZE FLOWS FILE...\n");
        return 2;
    }
    uint16_t port = static_cast<uint16_t>(std::atoi(argv[1]));
    size_t blksize = std::strtoul(argv[2], nullptr, 10);
    int flows = std::atoi(argv[3]);
    std::vector<std::string> names, contents;
    for (int i = 4; i < argc; ++i) {
        contents.push_back(ReadAll(argv[i]));
        std::string p = argv[i];
        names.push_back(p.substr(p.rfind('/') + 1));
    }
    size_t total = 0;
    for (int i = 0; i < flows; ++i)
        total += contents[i % contents.size()].size();
    std::atomic<int> intact{0};
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < flows; ++i) {
        threads.emplace_back([&, i] {
            size_t k = i % contents.size();
            if (Fetch(port, blksize, names[k], contents[k]))
                ++intact;
        });
    }
    for (auto& t : threads)
        t.join();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f %d\n", static_cast<double>(total) / secs / 1e6, intact.load());
    return 0;
}
