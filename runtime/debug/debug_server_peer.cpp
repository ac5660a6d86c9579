// Who may talk to the debug server: the listener is on the loopback address, where every local
// user can connect, so each connection is checked for the user that owns the peer's socket. A
// TCP socket carries no peer credentials (SO_PEERCRED answers uid -1 for it); the kernel's socket
// table does, and the socket-diagnostics netlink query looks the peer up there by its exact
// address pair.
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "debug/debug_server_internal.h"

bool debug_server_peer_uid(int fd, uint32_t* uid) {
    sockaddr_in local{}, peer{};
    socklen_t n = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n) != 0 || local.sin_family != AF_INET) return false;
    n = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n) != 0 || peer.sin_family != AF_INET) return false;
    const int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0) return false;
    timeval tv{1, 0};
    ::setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    struct {
        nlmsghdr head;
        inet_diag_req_v2 req;
    } msg{};
    msg.head.nlmsg_len = sizeof msg;
    msg.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.head.nlmsg_flags = NLM_F_REQUEST;
    msg.head.nlmsg_seq = 1;
    msg.req.sdiag_family = AF_INET;
    msg.req.sdiag_protocol = IPPROTO_TCP;
    msg.req.idiag_states = ~0u;
    // The peer's own socket: its source is the peer's address, its destination ours.
    msg.req.id.idiag_sport = peer.sin_port;
    msg.req.id.idiag_dport = local.sin_port;
    msg.req.id.idiag_src[0] = peer.sin_addr.s_addr;
    msg.req.id.idiag_dst[0] = local.sin_addr.s_addr;
    msg.req.id.idiag_cookie[0] = msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool found = false;
    if (::sendto(nl, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == ssize_t(sizeof msg)) {
        alignas(nlmsghdr) char buf[8192];
        const ssize_t got = ::recv(nl, buf, sizeof buf, 0);
        int left = int(got);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); got > 0 && NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) break;
            const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            if (m->id.idiag_sport != peer.sin_port || m->id.idiag_dport != local.sin_port) continue;
            *uid = m->idiag_uid;
            found = true;
            break;
        }
    }
    ::close(nl);
    return found;
}

bool debug_server_peer_allowed(int fd) {
    uint32_t uid = 0;
    const bool known = debug_server_peer_uid(fd, &uid);
    if (known && uid == uint32_t(::geteuid())) return true;
    if (known)
        std::printf("kestrovan: debug server refused a connection from user %u (only user %u may connect)\n", uid,
                    unsigned(::geteuid()));
    else
        std::printf("kestrovan: debug server refused a connection whose user could not be found\n");
    std::fflush(stdout);
    return false;
}
