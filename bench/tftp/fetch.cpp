// A minimal TFTP read client for the benchmark: one thread per flow, each in
// lock-step with blocking calls, the same way the ping-pong limit's receiver
// works, so a row measures the server and not the client. Every block is
// checked against the file on disk. A request or ACK that gets no answer for
// two seconds is sent again, as real clients do.
// With --window W it asks for "windowsize" W and acknowledges each window
// once, at its end (or at the file's short last block, also after a gap); a
// block missing inside a window makes that ACK name the last block received
// in order, as boot loaders do.
// --hold-us U holds every ACK for U microseconds, the round trip of a real
// network; --host A fetches from another address than 127.0.0.1.
// usage: tftp_fetch [--host A] [--window W] [--hold-us U] PORT BLKSIZE FLOWS FILE...
// Flow i reads FILE[i % count]; prints "MB/s intact time-outs", the last the
// number of two-second silences the flows met in all.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "bench_client.h"

namespace {

using namespace bench_tftp;

// True when the whole file arrived intact.
struct Settings {
    in_addr_t host = htonl(INADDR_LOOPBACK);
    unsigned window = 1;
    long holdUs = 0;
};

void Hold(long us) {
    if (us <= 0)
        return;
    timespec t{us / 1000000, (us % 1000000) * 1000};
    while (nanosleep(&t, &t) != 0) {
    }
}

std::atomic<int> timeouts{0};

bool Fetch(const Settings& set, uint16_t port, size_t blksize, const std::string& name,
           const std::string& content) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = set.host;
    server.sin_port = htons(port);
    std::string last = ReadRequest(name, blksize, set.window);
    const unsigned window = set.window;
    unsigned inWindow = 0;
    bool gap = false;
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
            ++timeouts;
            if (++silent > 15)
                break;
            // Part of a window went missing: the next window starts after the
            // last block in order, and is counted from its first block.
            inWindow = 0;
            gap = false;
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
        } else if (op == 3 && block == expected && !gap) {
            size_t data = static_cast<size_t>(got) - 4;
            if (received + data > content.size() ||
                std::memcmp(buf.data() + 4, content.data() + received, data) != 0)
                intact = false;
            received += data;
            last = Ack(block);
            ++expected;
            if (data < blksize) {
                Hold(set.holdUs);
                send(fd, last.data(), last.size(), 0);
                close(fd);
                return intact && received == content.size();
            }
        } else if (op == 3) {
            gap = window > 1;  // lost or stale: the window's ACK restarts after the last in order
        } else {
            break;  // an ERROR; a retransmitted block is acknowledged again below
        }
        // The file's short last block ends its window, however few blocks came.
        const bool ends = op == 3 && static_cast<size_t>(got) - 4 < blksize;
        if (op == 3 && window > 1 && ++inWindow < window && !ends)
            continue;
        inWindow = 0;
        gap = false;
        Hold(set.holdUs);
        send(fd, last.data(), last.size(), 0);
    }
    close(fd);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    Settings set;
    int a = 1;
    for (; a + 1 < argc && std::strncmp(argv[a], "--", 2) == 0; a += 2) {
        std::string opt = argv[a];
        if (opt == "--host")
            set.host = inet_addr(argv[a + 1]);
        else if (opt == "--window")
            set.window = static_cast<unsigned>(std::max(1, std::atoi(argv[a + 1])));
        else if (opt == "--hold-us")
            set.holdUs = std::atol(argv[a + 1]);
        else
            a = argc;
    }
    if (argc - a < 4) {
        std::fprintf(stderr,
                     "usage: tftp_fetch [--host A] [--window W] [--hold-us U] PORT BLKSIZE FLOWS "
                     "FILE...\n");
        return 2;
    }
    uint16_t port = static_cast<uint16_t>(std::atoi(argv[a]));
    size_t blksize = std::strtoul(argv[a + 1], nullptr, 10);
    int flows = std::atoi(argv[a + 2]);
    const ServedFiles files = LoadFiles(argc, argv, a + 3);
    size_t total = 0;
    for (int i = 0; i < flows; ++i)
        total += files.contents[i % files.contents.size()].size();
    std::atomic<int> intact{0};
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < flows; ++i) {
        threads.emplace_back([&, i] {
            size_t k = i % files.contents.size();
            if (Fetch(set, port, blksize, files.names[k], files.contents[k]))
                ++intact;
        });
    }
    for (auto& t : threads)
        t.join();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f %d %d\n", static_cast<double>(total) / secs / 1e6, intact.load(),
                timeouts.load());
    return 0;
}
