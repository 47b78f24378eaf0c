#include "platform/privileged_socket.h"

#include "platform/helper_refusals.h"

#include "platform/capture_rights.h"
#include "platform/helper_peer.h"
#include "platform/packet_sockets.h"
#include "platform/sockets_request.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelmora::platform {
namespace {

// Exit status that RequestFromHelper treats as a rights problem when no reply came.
constexpr int kExecFailed = 126;

// Reads the helper's reply and the socket it passes, if any.
PrivilegedSocket ReadReply(int fd) {
    // Leaves both problem and refused unset when nothing was received, which tells the caller to
    // judge by the exit status instead.
    PrivilegedSocket result;
    char text[256] = {};
    // The last byte is held back so that text stays zero-terminated even when 255 bytes arrive.
    iovec iov{text, sizeof text - 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // The flag marks a passed descriptor close-on-exec as it arrives, leaving no moment in which
    // another thread's child could inherit it.
    const ssize_t got = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    // Descriptors are collected before the text is judged, so one that came with a bad reply is
    // owned and gets closed by the Reset below.
    for (cmsghdr* c = got > 0 ? CMSG_FIRSTHDR(&msg) : nullptr; c != nullptr;
         c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
            c->cmsg_len == CMSG_LEN(sizeof(int))) {
            int passed = -1;
            // Copied bytewise, because CMSG_DATA need not be aligned for an int.
            std::memcpy(&passed, CMSG_DATA(c), sizeof passed);
            result.fd = UniqueFd(passed);
        }
    }
    // Success takes both the "ok" line and a descriptor.
    if (got > 0 && std::strncmp(text, "ok\n", 3) == 0 && result.fd.valid())
        return result;
    result.fd.Reset();
    if (got > 0) {
        // The reply "error no such adapter\n" becomes "veyra-sockets: no such adapter.".
        std::string why(text, size_t(got));
        while (!why.empty() && why.back() == '\n')
            why.pop_back();
        result.refused = true;
        result.problem =
            "veyra-sockets: " + (why.rfind("error ", 0) == 0 ? why.substr(6) : why) + ".";
    }
    return result;
}

// Sends the request and reads the reply on a connected socket to the helper.
void Exchange(HelperSession* session, UniqueFd socket, const std::string& request) {
    timeval wait{10, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) ==
        ssize_t(request.size()))
        session->reply = ReadReply(socket.get());
    session->control = std::move(socket);
}

// The helper through the socket unit, when its socket is there and takes the
// connection; false to start the helper instead (no unit, or it is stopped or
// refuses this user's connection outright).
bool AskService(const std::string& socketPath, const std::string& request, HelperSession* session) {
    struct stat st {};
    sockaddr_un address{};
    if (socketPath.size() >= sizeof address.sun_path || ::stat(socketPath.c_str(), &st) != 0 ||
        !S_ISSOCK(st.st_mode))
        return false;
    UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
    if (!socket.valid() ||
        ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return false;
    Exchange(session, std::move(socket), request);
    PrivilegedSocket& reply = session->reply;
    if (reply.problem.find(kPeerRefusedReason) != std::string::npos) {
        reply.problem = NotInGroupText();
        reply.refused = false;
    } else if (!reply.fd.valid() && reply.problem.empty()) {
        reply.problem = "veyra-sockets (" + socketPath + ") gave no answer.";
    }
    return true;
}

}  // namespace

HelperSession AskHelper(const std::string& helperPath, const std::string& request) {
    HelperSession session;
    if (AskService(SocketsServicePath(), request, &session))
        return session;
    PrivilegedSocket& result = session.reply;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        result.problem = std::string("Cannot talk to veyra-sockets: ") + std::strerror(errno) + ".";
        return session;
    }
    UniqueFd ours(pair[0]);
    UniqueFd theirs(pair[1]);
    // posix_spawn (vfork-like in glibc): no copy of a large program's page
    // tables for a helper that starts in a few milliseconds.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    char* const argv[] = {const_cast<char*>("veyra-sockets"), nullptr};
    char* const envp[] = {nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, helperPath.c_str(), &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    theirs.Reset();
    if (spawned != 0) {
        const std::string rights = SocketRightsProblem(helperPath);
        result.problem = spawned == EACCES && rights.empty() ? NotInGroupText() : rights;
        if (result.problem.empty())
            result.problem =
                std::string("Cannot start veyra-sockets: ") + std::strerror(spawned) + ".";
        return session;
    }
    session.pid = pid;
    Exchange(&session, std::move(ours), request);
    return session;
}

namespace {
PrivilegedSocket EndHelper(const std::string& helperPath, HelperSession session) {
    PrivilegedSocket result = std::move(session.reply);
    if (session.pid < 0)
        return result;
    session.control.Reset();
    int status = 0;
    while (::waitpid(session.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (result.refused && result.problem.find("socket could not be created") != std::string::npos) {
        // The helper runs but lacks its capabilities.
        const std::string rights = SocketRightsProblem(helperPath);
        if (!rights.empty()) {
            result.problem = rights;
            result.refused = false;
        }
    }
    if (result.fd.valid() || !result.problem.empty())
        return result;
    if (WIFEXITED(status) && WEXITSTATUS(status) == kExecFailed) {
        const std::string problem = SocketRightsProblem(helperPath);
        result.problem = problem.empty() ? NotInGroupText() : problem;
    } else {
        result.problem = "veyra-sockets gave no answer.";
    }
    return result;
}
}  // namespace

PrivilegedSocket FinishHelper(const std::string& helperPath, HelperSession session) {
    PrivilegedSocket result = EndHelper(helperPath, std::move(session));
    // A refusal, or the caller outside the group: what an access record keeps.
    if (result.refused || result.problem == NotInGroupText())
        NoteHelperRefused("veyra-sockets", result.problem);
    return result;
}

PrivilegedSocket RequestFromHelper(const std::string& helperPath, const std::string& request) {
    return FinishHelper(helperPath, AskHelper(helperPath, request));
}

PrivilegedSocket RequestTftpSocket(uint32_t address) {
    in_addr a{address};
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return RequestFromHelper(SocketsHelperPath(), UdpRequestText(text, kTftpPrivilegedPort));
}

std::string PrivilegedPortProblem(uint16_t port) {
    if (port == kTftpPrivilegedPort || CanBindPortDirectly(port))
        return {};
    return "Port " + std::to_string(port) +
           " is below 1024 and only port 69 is offered to users: use port 69 or a port from "
           "1024 up.";
}

// On failure the reason goes to problem, which may be null; on success problem is left untouched.
UniqueFd OpenUdpListener(uint32_t address, uint16_t port, std::string* problem) {
    if (CanBindPortDirectly(port)) {
        const OpenResult opened = OpenUdpListenSocket(address, port);
        if (opened.fd < 0 && problem != nullptr)
            *problem =
                std::string(OpenErrorText(opened.error)) + ": " + std::strerror(opened.sysErrno);
        return UniqueFd(opened.fd);
    }
    if (port != kTftpPrivilegedPort) {
        if (problem != nullptr)
            *problem = PrivilegedPortProblem(port);
        return {};
    }
    PrivilegedSocket got = RequestTftpSocket(address);
    if (!got.fd.valid() && problem != nullptr)
        *problem = got.problem;
    // A member of a local object is not moved implicitly on return, so the move is written out.
    return std::move(got.fd);
}

}  // namespace kelmora::platform
