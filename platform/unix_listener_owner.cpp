/*
 * Sends one netlink dump request for listening Unix sockets, then walks the answers message by
 * message until the kernel marks the end. Each answer's attributes are reduced to whether the name
 * matches and which user owns the socket. The owner is returned only once the dump completes; a
 * socket error or an error message gives nullopt even if a match was already seen.
 */
#include "platform/unix_listener_owner.h"

#include "platform/unique_fd.h"

#include <cstring>
#include <string>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelmora::platform {
namespace {

// What one answer of the dump says about one socket.
struct DiagSocket {
    bool named = false;
    // Tells an absent attribute from a real uid of 0, which is root.
    bool hasUid = false;
    uid_t uid = 0;
};

DiagSocket ReadAttributes(const unix_diag_msg* msg, size_t length, std::string_view name) {
    DiagSocket out;
    auto* attr = reinterpret_cast<const rtattr*>(msg + 1);
    // The attributes follow the fixed message. The caller has checked that the message is at least
    // that long, so this cannot go negative.
    int left = static_cast<int>(length - NLMSG_ALIGN(sizeof *msg));
    for (; RTA_OK(attr, left); attr = RTA_NEXT(attr, left)) {
        const auto* data = static_cast<const char*>(RTA_DATA(attr));
        const size_t size = RTA_PAYLOAD(attr);
        if (attr->rta_type == UNIX_DIAG_NAME) {
            // Abstract names start with a zero byte and carry no terminator.
            out.named = size == name.size() + 1 && data[0] == '\0' &&
                        std::memcmp(data + 1, name.data(), name.size()) == 0;
        } else if (attr->rta_type == UNIX_DIAG_UID && size >= sizeof(uint32_t)) {
            // Copied bytewise, so the read does not depend on the attribute's alignment.
            uint32_t uid;
            std::memcpy(&uid, data, sizeof uid);
            out.uid = uid;
            out.hasUid = true;
        }
    }
    return out;
}

}  // namespace

std::optional<uid_t> AbstractListenerOwner(std::string_view name) {
    UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd.valid())
        return std::nullopt;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_UNIX;
    // The field is a bit mask indexed by TCP state number, which Unix sockets share here.
    ask.request.udiag_states = 1u << TCP_LISTEN;  // listeners only: a short list
    ask.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_UID;
    if (::send(fd.get(), &ask, sizeof ask, 0) != ssize_t(sizeof ask))
        return std::nullopt;

    // The buffer is read through nlmsghdr pointers, so it needs that type's alignment.
    alignas(nlmsghdr) char buffer[16384];
    std::optional<uid_t> owner;
    // A dump may span several datagrams, each holding several messages, so only NLMSG_DONE ends
    // the search.
    for (;;) {
        const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (got <= 0)
            return std::nullopt;
        int left = static_cast<int>(got);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE)
                return owner;
            if (h->nlmsg_type == NLMSG_ERROR)
                return std::nullopt;
            // Skips other message types and answers too short for the fixed part that
            // ReadAttributes steps over.
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                h->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg)))
                continue;
            const auto* msg = static_cast<const unix_diag_msg*>(NLMSG_DATA(h));
            const DiagSocket s = ReadAttributes(msg, h->nlmsg_len - NLMSG_HDRLEN, name);
            if (s.named && s.hasUid)
                owner = s.uid;  // read on to the end, so the dump is drained
        }
    }
}

}  // namespace kelmora::platform
