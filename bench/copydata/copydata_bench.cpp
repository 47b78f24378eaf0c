// Round trip of one copy-data message against a plain Unix-socket echo of the
// same bytes, measured side by side in one run, on an abstract Unix socket with
// a server thread and a client thread. The copy-data sender keeps its
// connection between messages; both are measured on a kept connection (the
// goal's yardstick) and with one connection per message (the earlier way). The echo server
// sends the bytes back; the copy-data window runs its handler on its owner
// thread and answers with 8 bytes.
//
//   copydata_bench [ROUNDS]      prints one line per payload size and the ratio
#include "platform/bus_folder.h"
#include "platform/copydata_bus.h"
#include "platform/copydata_message.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kelmora::platform;
using Clock = std::chrono::steady_clock;

namespace {

// The echo's socket sits in the same folder as the windows' sockets.
socklen_t Address(const std::string& name, sockaddr_un* a) {
    BusAddress bus;
    std::string problem;
    if (!MakeBusAddress(name, &bus, nullptr, &problem)) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::exit(1);
    }
    *a = bus.addr;
    return bus.length;
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
    while (n) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool ReadAll(int fd, uint8_t* p, size_t n) {
    while (n) {
        ssize_t r = ::read(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// The plain echo: accept, then read each request and send the same bytes back
// until the client closes.
class EchoServer {
  public:
    EchoServer(const std::string& name, size_t requestSize) : size_(requestSize) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a;
        socklen_t len = Address(name, &a);
        path_ = a.sun_path;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 64) != 0) {
            std::perror("echo bind");
            std::exit(1);
        }
        thread_ = std::thread([this] {
            std::vector<uint8_t> buf(size_);
            for (;;) {
                int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0 || stop_) {
                    if (c >= 0)
                        ::close(c);
                    return;
                }
                while (ReadAll(c, buf.data(), buf.size()) && WriteAll(c, buf.data(), buf.size())) {
                }
                ::close(c);
            }
        });
    }
    ~EchoServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
        ::unlink(path_.c_str());
    }

  private:
    int fd_;
    std::string path_;
    size_t size_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void EchoOnce(const std::string& name, const std::vector<uint8_t>& request,
              std::vector<uint8_t>& back) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a;
    socklen_t len = Address(name, &a);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        !WriteAll(fd, request.data(), request.size()) || !ReadAll(fd, back.data(), back.size())) {
        std::perror("echo round trip");
        std::exit(1);
    }
    ::close(fd);
}

int EchoConnect(const std::string& name) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a;
    socklen_t len = Address(name, &a);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) {
        std::perror("echo connect");
        std::exit(1);
    }
    return fd;
}

void EchoOn(int fd, const std::vector<uint8_t>& request, std::vector<uint8_t>& back) {
    if (!WriteAll(fd, request.data(), request.size()) || !ReadAll(fd, back.data(), back.size())) {
        std::perror("echo round trip");
        std::exit(1);
    }
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const int batches = 15;
    const std::string pid = std::to_string(::getpid());
    std::printf("copy-data round trip against a plain Unix-socket echo of the same bytes\n");
    std::printf("%d rounds per batch, %d interleaved batches, median per-message time\n\n",
                rounds / batches + 1, batches);
    std::printf("%-10s %25s %8s %25s %8s\n", "", "kept connection (us)", "", "one per message (us)",
                "");
    std::printf("%-10s %12s %12s %8s %12s %12s %8s\n", "payload", "copy-data", "echo", "ratio",
                "copy-data", "echo", "ratio");

    for (size_t payloadSize : {size_t(0), size_t(200204)}) {
        const std::string title = "bench-" + pid + "-" + std::to_string(payloadSize);
        std::vector<uint8_t> payload(payloadSize, 0xA5);
        // The echo moves exactly the bytes of the copy-data request.
        std::vector<uint8_t> request =
            EncodeCopyDataRequest(112, 0, payload.data(), payload.size());
        std::vector<uint8_t> back(request.size());
        const std::string echoName = "bench-echo-" + pid + "-" + std::to_string(payloadSize);
        EchoServer echo(echoName, request.size());

        std::atomic<bool> stop{false};
        std::atomic<bool> ready{false};
        std::thread window([&] {
            auto server = CopyDataServer::Listen(
                title, [](uint32_t, uint32_t, const uint8_t*, size_t) { return int64_t(0); });
            ready = true;
            while (!stop)
                server->ServePending(50);
        });
        while (!ready)
            std::this_thread::yield();

        const int perBatch = rounds / batches + 1;
        std::vector<double> bus, busNew, plain, kept;
        // A second echo server: each serves one connection at a time.
        const std::string keptName = echoName + "-kept";
        EchoServer keptEcho(keptName, request.size());
        const int keptFd = EchoConnect(keptName);
        for (int b = 0; b < batches; ++b) {
            auto t0 = Clock::now();
            for (int i = 0; i < perBatch; ++i) {
                auto r = SendCopyData(title, 112, payload.data(), payload.size());
                if (r.status != SendStatus::kOk) {
                    std::fprintf(stderr, "send failed: %s\n", SendStatusText(r.status));
                    return 1;
                }
            }
            auto t1 = Clock::now();
            for (int i = 0; i < perBatch; ++i)
                EchoOnce(echoName, request, back);
            auto t2 = Clock::now();
            for (int i = 0; i < perBatch; ++i)
                EchoOn(keptFd, request, back);
            auto t3 = Clock::now();
            // The earlier way: one connection per message.
            for (int i = 0; i < perBatch; ++i) {
                SendCopyData(title, 112, payload.data(), payload.size());
                CloseCopyDataConnections();
            }
            auto t4 = Clock::now();
            busNew.push_back(std::chrono::duration<double, std::micro>(t4 - t3).count() / perBatch);
            bus.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count() / perBatch);
            plain.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count() / perBatch);
            kept.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count() / perBatch);
        }
        ::close(keptFd);
        CloseCopyDataConnections();  // before the window goes
        stop = true;
        window.join();
        const double a = Median(bus), n = Median(busNew), e = Median(plain), k = Median(kept);
        std::printf("%-10zu %12.1f %12.1f %8.2f %12.1f %12.1f %8.2f\n", payloadSize, a, k, a / k, n,
                    e, n / e);
    }
    std::printf("\nratio = copy-data time / echo time; goal: at most 1.2 on a kept connection\n");
    return 0;
}
