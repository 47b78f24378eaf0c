// The lock-step limit of TFTP over loopback: a minimal UDP ping-pong in which
// one side sends blocks of SIZE + 4 bytes and the other answers each with a
// 4-byte acknowledgement, as a TFTP read does, with nothing else in the way.
// usage: tftp_pingpong SIZE BYTES_PER_FLOW [FLOWS]; prints payload MB/s.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

int BoundSocket(uint16_t* port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        std::exit(1);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// Sender: waits for the start datagram, then sends blocks in lock-step.
void Sender(int fd, size_t size, size_t bytes) {
    std::vector<char> block(size + 4, 'x');
    char ack[16];
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    recvfrom(fd, ack, sizeof ack, 0, reinterpret_cast<sockaddr*>(&peer), &len);
    connect(fd, reinterpret_cast<sockaddr*>(&peer), len);
    size_t sent = 0;
    for (;;) {
        size_t n = bytes - sent < size ? bytes - sent : size;
        send(fd, block.data(), n + 4, 0);
        recv(fd, ack, sizeof ack, 0);
        sent += n;
        if (n < size)
            break;
    }
}

void Receiver(uint16_t port, size_t size) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    std::vector<char> block(size + 4);
    char ack[4] = {0, 4, 0, 0};
    send(fd, ack, 4, 0);
    for (;;) {
        ssize_t got = recv(fd, block.data(), block.size(), 0);
        send(fd, ack, 4, 0);
        if (got < static_cast<ssize_t>(size + 4))
            break;
    }
    close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: tftp_pingpong SIZE BYTES_PER_FLOW [FLOWS]\n");
        return 2;
    }
    size_t size = std::strtoul(argv[1], nullptr, 10);
    size_t bytes = std::strtoul(argv[2], nullptr, 10);
    int flows = argc > 3 ? std::atoi(argv[3]) : 1;
    std::vector<int> fds;
    std::vector<uint16_t> ports(flows);
    for (int i = 0; i < flows; ++i)
        fds.push_back(BoundSocket(&ports[i]));
    pid_t child = fork();
    if (child == 0) {
        std::vector<std::thread> t;
        for (int i = 0; i < flows; ++i)
            t.emplace_back(Sender, fds[i], size, bytes);
        for (auto& th : t)
            th.join();
        _exit(0);
    }
    for (int fd : fds)
        close(fd);
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> t;
    for (int i = 0; i < flows; ++i)
        t.emplace_back(Receiver, ports[i], size);
    for (auto& th : t)
        th.join();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    waitpid(child, nullptr, 0);
    std::printf("%.3f\n", static_cast<double>(bytes) * flows / secs / 1e6);
    return 0;
}
