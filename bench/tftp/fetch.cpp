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
#include <string>
#include <thread>
#include <vector>

#include "bench_client.h"

namespace {

using namespace bench_tftp;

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
    std::string last = ReadRequest(name, blksize);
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
        uint16_t op = Opcode(buf.data());
        uint16_t block = BlockNumber(buf.data());
        if (op == 6) {
            last = Ack(0);
        } else if (op == 3 && block == expected) {
            size_t data = static_cast<size_t>(got) - 4;
            if (received + data > content.size() ||
                std::memcmp(buf.data() + 4, content.data() + received, data) != 0)
                intact = false;
            received += data;
            last = Ack(block);
            ++expected;
            if (data < blksize) {
                send(fd, last.data(), last.size(), 0);
                close(fd);
                return intact && received == content.size();
            }
        } else if (op != 3) {
            break;  // an ERROR; a retransmitted block is acknowledged again below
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
    const ServedFiles files = LoadFiles(argc, argv, 4);
    size_t total = 0;
    for (int i = 0; i < flows; ++i)
        total += files.contents[i % files.contents.size()].size();
    std::atomic<int> intact{0};
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < flows; ++i) {
        threads.emplace_back([&, i] {
            size_t k = i % files.contents.size();
            if (Fetch(port, blksize, files.names[k], files.contents[k]))
                ++intact;
        });
    }
    for (auto& t : threads)
        t.join();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f %d\n", static_cast<double>(total) / secs / 1e6, intact.load());
    return 0;
}
