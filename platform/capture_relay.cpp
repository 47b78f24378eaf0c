#include "platform/capture_relay.h"

#include "platform/helper_refusals.h"

#include "platform/sockets_request.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace kelmora::platform {
namespace {

// How long a send waits for the helper's answer; it answers at once unless
// it has hung.
constexpr timeval kAnswerWait{2, 0};
constexpr auto kExitWait = std::chrono::seconds(1);

}  // namespace

std::unique_ptr<CaptureRelay> CaptureRelay::Open(const std::string& helperPath,
                                                 const std::string& adapter, UniqueFd* frames,
                                                 PrivilegedSocket* failure) {
    HelperSession session = AskHelper(helperPath, CaptureRequestText(adapter));
    if (!session.reply.fd.valid()) {
        *failure = FinishHelper(helperPath, std::move(session));
        return nullptr;
    }
    *frames = std::move(session.reply.fd);
    ::setsockopt(session.control.get(), SOL_SOCKET, SO_RCVTIMEO, &kAnswerWait, sizeof kAnswerWait);
    return std::unique_ptr<CaptureRelay>(new CaptureRelay(std::move(session.control), session.pid));
}

CaptureRelay::~CaptureRelay() {
    control_.Reset();
    if (pid_ < 0)
        return;  // the socket unit's instance ends by itself once the socket closes
    const auto deadline = std::chrono::steady_clock::now() + kExitWait;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_ || (done < 0 && errno != EINTR))
            return;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

std::string CaptureRelay::Send(const uint8_t* frame, size_t length) {
    std::lock_guard lock(mutex_);
    if (broken_)
        return "veyra-sockets no longer answers.";
    const std::string request = RelayRequestBytes(frame, length);
    if (::send(control_.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
        ssize_t(request.size())) {
        broken_ = errno != EMSGSIZE;
        if (errno == EMSGSIZE) {
            NoteHelperRefused("veyra-sockets", "the frame is too long");
            return "veyra-sockets refused the frame: the frame is too long.";
        }
        return std::string("veyra-sockets has gone: ") + std::strerror(errno) + ".";
    }
    char answer[256];
    ssize_t got;
    while ((got = ::recv(control_.get(), answer, sizeof answer - 1, 0)) < 0 && errno == EINTR) {
    }
    if (got <= 0) {
        broken_ = true;
        return got == 0 ? "veyra-sockets has gone." : "veyra-sockets no longer answers.";
    }
    std::string text(answer, size_t(got));
    if (text == "ok\n")
        return {};
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    constexpr std::string_view kRefused = "refused ";
    if (text.rfind(kRefused, 0) == 0)
        text.erase(0, kRefused.size());
    NoteHelperRefused("veyra-sockets", "frame refused: " + text);
    return "veyra-sockets refused the frame: " + text + ".";
}

int ReceiveRelayedFrame(int frames, uint8_t* buffer, size_t capacity, size_t* length,
                        RelayedFrameHeader* header) {
    iovec parts[2] = {{header, sizeof *header}, {buffer, capacity}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    const ssize_t got = ::recvmsg(frames, &message, MSG_DONTWAIT);
    if (got < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    if (size_t(got) < sizeof *header)
        return -1;
    *length = size_t(got) - sizeof *header;
    return 1;
}

}  // namespace kelmora::platform
