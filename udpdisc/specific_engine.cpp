#include "udpdisc/specific_engine.h"

#include "devlink/capture_session.h"
#include "devlink/device_map.h"
#include "devlink/guarded_sink.h"
#include "devlink/scan_engine.h"
#include "devlink/scan_lock.h"
#include "platform/unique_fd.h"
#include "platform/wake_event.h"
#include "udpdisc/datagram_capture.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

namespace kelmora::udpdisc {

std::atomic<int> g_bSpecificStop{0};

namespace {

using devlink::g_csScan;
using platform::UniqueFd;

constexpr int kReceiveTimeoutMs = 1000;
constexpr auto kStopPause = std::chrono::milliseconds(10);
constexpr auto kAnswerPause = std::chrono::milliseconds(1);
constexpr int kReceiveBufferBytes = 4 << 20;

// The two sockets and the receiver thread, guarded by g_csScan. A thread still
// attached at process exit is let go rather than terminating the process.
struct EngineState {
    UniqueFd sendSocket;  // g_specificSendSocket
    UniqueFd recvSocket;  // g_specificRecvSocket
    std::thread thread;   // g_hSpecificThread
    ~EngineState() {
        if (thread.joinable())
            thread.detach();
    }
};
EngineState g_engine;
// Set before the thread starts, cleared as its very last step.
std::atomic<bool> g_receiverRunning{false};

std::mutex g_credentialLock;
std::string g_credential = kDefaultCredential;

devlink::GuardedSink<ConsoleSink> g_consoleSink;

// Wakes the receiver out of its wait. Lives with the process.
platform::WakeEvent g_wake;

// The message box of a socket failure: the fixed text, then the system's text
// for the error.
void ReportSocketError(const char* text, int error) {
    devlink::RaiseMessageBox(std::string(text) + ": " + std::strerror(error));
}

// The console line of a socket failure, "[text] system text".
void PrintSocketError(const char* text, int error) {
    const std::string line = std::string("[") + text + "] " + std::strerror(error);
    if (ConsoleSink sink = g_consoleSink.Get())
        sink(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

// Sends a request under g_csScan. The limited broadcast leaves by the adapter
// chosen for the scan (IP_PKTINFO with its index), as the operator expects:
// Linux would otherwise route 255.255.255.255 by the routing table and refuse
// it on an isolated commissioning network without a default route. With no
// adapter chosen, the routing table decides.
bool SendRequest(const uint8_t* data, size_t length, const sockaddr_in& destination) {
    iovec iov{const_cast<uint8_t*>(data), length};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_in*>(&destination);
    msg.msg_namelen = sizeof destination;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    // Looked up through the socket itself, so in the socket's network namespace.
    ifreq request{};
    int index = 0;
    if (!devlink::g_pAdapter.empty() && devlink::g_pAdapter.size() < IFNAMSIZ) {
        std::memcpy(request.ifr_name, devlink::g_pAdapter.data(), devlink::g_pAdapter.size());
        if (ioctl(g_engine.sendSocket.get(), SIOCGIFINDEX, &request) == 0)
            index = request.ifr_ifindex;
    }
    if (index > 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_ifindex = index;
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    if (sendmsg(g_engine.sendSocket.get(), &msg, 0) != ssize_t(length))
        return false;
    RecordSent(g_engine.sendSocket.get(), destination, data, length);
    return true;
}

void CloseSockets() {
    g_engine.sendSocket.Reset();
    g_engine.recvSocket.Reset();
}

int InitSendSide(sockaddr_in* destination, uint8_t* probeBuffer) {
    const char* failure = nullptr;
    int error = 0;
    {
        std::lock_guard lock(g_csScan);
        if (!g_engine.sendSocket.valid())
            g_engine.sendSocket = UniqueFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const int on = 1;
        if (!g_engine.sendSocket.valid())
            failure = "Send initialization error";
        else if (setsockopt(g_engine.sendSocket.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) <
                 0)
            failure = "communication initialization error";
        error = errno;
    }
    if (failure != nullptr) {
        ReportSocketError(failure, error);
        return -1;
    }
    if (destination != nullptr) {
        std::memset(destination, 0, sizeof *destination);
        destination->sin_family = AF_INET;
        destination->sin_addr.s_addr = htonl(INADDR_BROADCAST);
        destination->sin_port = htons(kRequestPort);
    }
    if (probeBuffer != nullptr)
        WriteProbeHeader(probeBuffer);
    return 0;
}

int InitReceiveSide() {
    const char* failure = nullptr;
    int error = 0;
    {
        std::lock_guard lock(g_csScan);
        if (!g_engine.recvSocket.valid()) {
            g_engine.recvSocket = UniqueFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
            // Room for the answers of a large fleet to one probe; beyond the
            // system's limit only with CAP_NET_ADMIN, which the program has.
            if (g_engine.recvSocket.valid() &&
                setsockopt(g_engine.recvSocket.get(), SOL_SOCKET, SO_RCVBUFFORCE,
                           &kReceiveBufferBytes, sizeof kReceiveBufferBytes) < 0)
                setsockopt(g_engine.recvSocket.get(), SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes,
                           sizeof kReceiveBufferBytes);
            if (g_engine.recvSocket.valid())
                EnableDestinationInfo(g_engine.recvSocket.get());
        }
        const int fd = g_engine.recvSocket.get();
        const timeval timeout{kReceiveTimeoutMs / 1000, (kReceiveTimeoutMs % 1000) * 1000};
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        local.sin_port = htons(kAnswerPort);
        if (fd < 0) {
            failure = "Specific Recv Error";
        } else if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) < 0) {
            failure = "Specific Set Error";
        } else if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0) {
            // The socket stays open; the next scan start binds it again.
            failure = "Bind Error";
        }
        error = errno;
    }
    if (failure == nullptr)
        return 0;
    ReportSocketError(failure, error);
    if (std::strcmp(failure, "Bind Error") == 0)
        devlink::RaiseMessageBox("bind");
    return -1;
}

void StoreAnswer(const uint8_t* data, size_t length) {
    const auto record = BuildSpecificRecord(data, length, static_cast<int64_t>(std::time(nullptr)));
    std::lock_guard lock(g_csScan);
    devlink::CreateDeviceMap()->StoreRecord(record);
}

}  // namespace

int SpecificInit(int mode, sockaddr_in* destination, uint8_t* probeBuffer) {
    switch (mode) {
        case kSpecificSendMode:
            return InitSendSide(destination, probeBuffer);
        case kSpecificRecvMode:
            return InitReceiveSide();
        default:
            return 0;
    }
}

int SpecificRecvThread() {
    int fd = -1;
    {
        std::lock_guard lock(g_csScan);
        devlink::CreateDeviceMap();
        fd = g_engine.recvSocket.get();
    }
    uint8_t datagram[kMaxDatagram];
    while (g_bSpecificStop.load() != 1) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {g_wake.Fd(), POLLIN, 0}};
        const int ready = poll(fds, 2, kReceiveTimeoutMs);
        if (ready <= 0)
            continue;  // time-out or interrupted: look at the flag again
        if (fds[1].revents & POLLIN)
            g_wake.Drain();
        if (!(fds[0].revents & POLLIN))
            continue;
        // Every answer already waiting is read before the pause: a large
        // fleet answers one probe in a burst, and pausing after each answer
        // would let the socket's buffer overflow and lose most of them.
        size_t stored = 0;
        while (g_bSpecificStop.load() != 1) {
            const ssize_t n = ReceiveRecorded(fd, datagram, sizeof datagram);
            if (n < 0)
                break;  // nothing more waiting, or an error: neither is reported
            if (!AcceptSpecificReply(datagram, size_t(n)))
                continue;
            StoreAnswer(datagram, size_t(n));
            ++stored;
        }
        if (stored > 0)
            std::this_thread::sleep_for(kAnswerPause);
    }
    std::lock_guard lock(g_csScan);
    g_bSpecificStop = 0;
    CloseSockets();
    return 0;
}

int SpecificStartReceiver() {
    {
        std::lock_guard lock(g_csScan);
        if (g_receiverRunning.load())
            return 0;
        if (g_engine.thread.joinable())
            g_engine.thread.join();  // ended; it holds no lock
        g_wake.Drain();
        g_receiverRunning = true;
        try {
            g_engine.thread = std::thread([] {
                SpecificRecvThread();
                g_receiverRunning = false;
            });
            return 0;
        } catch (const std::system_error&) {
            g_receiverRunning = false;
        }
    }
    devlink::RaiseMessageBox("Specific Error");
    return -1;
}

int SpecificSendProbe(const sockaddr_in& destination, const uint8_t* probeBuffer) {
    int error = 0;
    {
        std::lock_guard lock(g_csScan);
        if (SendRequest(probeBuffer, kRequestSize, destination))
            return 0;
        error = errno;
    }
    ReportSocketError("sendto()", error);
    return -1;
}

void SpecificSendSet(const SpecificSetParams& params) {
    SpecificRequest request;
    {
        std::lock_guard lock(g_credentialLock);
        request = BuildSpecificSetRequest(params, g_credential);
    }
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    destination.sin_port = htons(kRequestPort);
    int error = 0;
    {
        std::lock_guard lock(g_csScan);
        if (SendRequest(request.data(), request.size(), destination))
            return;
        error = errno;
    }
    PrintSocketError("sendto()", error);
}

int SpecificStop() {
    {
        std::lock_guard lock(g_csScan);
        g_bSpecificStop = 1;
    }
    g_wake.Wake();
    std::this_thread::sleep_for(kStopPause);

    std::thread receiver;
    {
        std::lock_guard lock(g_csScan);
        receiver = std::move(g_engine.thread);
    }
    // Waited for without the lock, so the receiver can take it to finish. A
    // stop called on the receiver itself cannot wait: the thread is let go.
    if (receiver.joinable()) {
        if (receiver.get_id() == std::this_thread::get_id())
            receiver.detach();
        else
            receiver.join();
    }
    std::lock_guard lock(g_csScan);
    CloseSockets();
    g_bSpecificStop = 0;
    return 0;
}

bool SpecificReceiverExists() {
    std::lock_guard lock(g_csScan);
    return g_engine.thread.joinable();
}

bool SpecificReceiverRunning() {
    return g_receiverRunning.load();
}

bool SpecificSendSocketOpen() {
    std::lock_guard lock(g_csScan);
    return g_engine.sendSocket.valid();
}

bool SpecificRecvSocketOpen() {
    std::lock_guard lock(g_csScan);
    return g_engine.recvSocket.valid();
}

void SetSpecificCredential(std::string credential) {
    std::lock_guard lock(g_credentialLock);
    g_credential = std::move(credential);
}

void SetSpecificConsoleSink(ConsoleSink sink) {
    g_consoleSink.Set(std::move(sink));
}

}  // namespace kelmora::udpdisc
