// Many TFTP reads at once from one process: every request is sent before any
// answer is read, then all transfers are driven to their end over epoll, each
// block checked against the file on disk. A request or ACK that gets no answer
// for two seconds is sent again, as real clients do.
// usage: tftp_burst PORT BLKSIZE REQUESTS FILE...; prints "MB/s intact".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_client.h"

namespace {

using namespace bench_tftp;
using Clock = std::chrono::steady_clock;

// Keeps the whole state of one transfer in each Flow and runs them all on a single thread, so no
// locking is needed. Setup registers each non-blocking socket with epoll under its index in the
// vector; the main loop maps a ready event back to its flow, drains the socket and answers through
// SendTo. SendTo also stores the datagram, which the silence scan after each pass sends again. A
// short block or an error packet ends a flow and lowers the open count.
struct Flow {
    int fd = -1;
    const std::string* content = nullptr;
    std::string lastSent;
    sockaddr_in peer{};
    size_t received = 0;
    uint16_t expected = 1;
    bool done = false, intact = true;
    Clock::time_point lastHeard;
};

// Stores the datagram before sending it, so that a lost one can be repeated as it was. On a
// resend, bytes is lastSent itself and the assignment changes nothing.
void SendTo(Flow& f, const std::string& bytes) {
    f.lastSent = bytes;
    sendto(f.fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&f.peer),
           sizeof f.peer);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: tftp_burst PORT BLKSIZE REQUESTS FILE...\n");
        return 2;
    }
    uint16_t port = static_cast<uint16_t>(std::atoi(argv[1]));
    size_t blksize = std::strtoul(argv[2], nullptr, 10);
    int requests = std::atoi(argv[3]);
    const auto [names, contents] = LoadFiles(argc, argv, 4);
    int ep = epoll_create1(0);
    std::vector<Flow> flows(requests);
    size_t total = 0;
    auto start = Clock::now();
    for (int i = 0; i < requests; ++i) {
        Flow& f = flows[i];
        f.fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        if (f.fd < 0) {
            std::perror("socket");
            return 1;
        }
        // Flow i takes file i modulo the file count, and the name below uses the same index: with
        // 3 files, flow 4 reads file 1.
        f.content = &contents[i % contents.size()];
        total += f.content->size();
        f.peer.sin_family = AF_INET;
        f.peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        f.peer.sin_port = htons(port);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = static_cast<uint32_t>(i);
        epoll_ctl(ep, EPOLL_CTL_ADD, f.fd, &ev);
        f.lastHeard = Clock::now();
        SendTo(f, ReadRequest(names[i % names.size()], blksize));
    }
    int open = requests;
    std::vector<char> buf(blksize + 64);
    std::vector<epoll_event> events(256);
    auto lastProgress = Clock::now();
    while (open > 0) {
        // The 500 ms limit wakes the loop even when nothing arrives; without it the resend scan
        // and the 30-second limit would never run in a silence.
        int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 500);
        auto now = Clock::now();
        for (int k = 0; k < n; ++k) {
            Flow& f = flows[events[k].data.u32];
            for (;;) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                ssize_t got = recvfrom(f.fd, buf.data(), buf.size(), 0,
                                       reinterpret_cast<sockaddr*>(&from), &len);
                if (got < 0)
                    break;
                if (f.done || got < 4)
                    continue;
                // A TFTP server answers from a port of its own for each transfer, so ACKs go to
                // the packet's sender and not to PORT.
                f.peer = from;
                f.lastHeard = now;
                lastProgress = now;
                uint16_t op = Opcode(buf.data());
                uint16_t block = BlockNumber(buf.data());
                // The server accepted the options; ACK 0 asks it for block 1.
                if (op == 6) {
                    SendTo(f, Ack(0));
                } else if (op == 3 && block == f.expected) {
                    size_t data = static_cast<size_t>(got) - 4;
                    // The length test comes first, so memcmp doesn't read past the end of the
                    // contents.
                    if (f.received + data > f.content->size() ||
                        std::memcmp(buf.data() + 4, f.content->data() + f.received, data) != 0)
                        f.intact = false;
                    f.received += data;
                    SendTo(f, Ack(block));
                    // The 16-bit counter wraps, so the block awaited after 65535 is 0.
                    ++f.expected;
                    // With a blksize of 1024, a 2048-byte file takes two full blocks and an empty
                    // third one that ends it.
                    if (data < blksize) {
                        f.done = true;
                        f.intact = f.intact && f.received == f.content->size();
                        --open;
                    }
                } else if (op == 3) {
                    SendTo(f, Ack(block));  // a retransmission: acknowledge again
                } else if (op == 5) {
                    f.done = true;
                    f.intact = false;
                    --open;
                }
            }
        }
        for (auto& f : flows) {
            if (!f.done && now - f.lastHeard > std::chrono::seconds(2)) {
                f.lastHeard = now;
                SendTo(f, f.lastSent);
            }
        }
        if (now - lastProgress > std::chrono::seconds(30))
            break;  // the server gave up on the rest
    }
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    int intact = 0;
    for (auto& f : flows) {
        // Flows cut off by the 30-second limit aren't done, so they don't count.
        intact += f.done && f.intact;
        close(f.fd);
    }
    std::printf("%.3f %d\n", static_cast<double>(total) / secs / 1e6, intact);
    return 0;
}
