/*
 * Finds the user id that owns the peer's end of a loopback TCP connection by sending the kernel
 * one SOCK_DIAG_BY_FAMILY request for the exact four-tuple and reading the uid from the first
 * diagnostic reply. fill writes a Qt address into the kernel's 16-byte address field, and Socket
 * closes the netlink descriptor on every return path. When both ends are IPv4-mapped IPv6
 * addresses, the lookup is made as AF_INET with the plain IPv4 addresses.
 */
#include "mcp/PeerCredentials.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool fill(__be32 out[4], const QHostAddress &address, int family) {
    std::memset(out, 0, 16);
    if (family == AF_INET) {
        const quint32 v4 = htonl(address.toIPv4Address());
        std::memcpy(out, &v4, 4);
    } else {
        const Q_IPV6ADDR v6 = address.toIPv6Address();
        std::memcpy(out, v6.c, 16);
    }
    return true;
}

class Socket {
  public:
    Socket() : fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
    ~Socket() {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
};

} // namespace

std::optional<uid_t> peerUid(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local,
                             quint16 localPort) {
    bool isV4 = peer.protocol() == QAbstractSocket::IPv4Protocol;
    QHostAddress peerAddress = peer, localAddress = local;
    // An IPv4 peer seen through a dual-stack socket arrives as ::ffff:a.b.c.d.
    bool mapped = false;
    const quint32 peerV4 = peer.toIPv4Address(&mapped);
    if (!isV4 && mapped) {
        bool localMapped = false;
        const quint32 localV4 = local.toIPv4Address(&localMapped);
        if (localMapped) {
            isV4 = true;
            peerAddress = QHostAddress(peerV4);
            localAddress = QHostAddress(localV4);
        }
    }
    const int family = isV4 ? AF_INET : AF_INET6;

    Socket socket;
    if (socket.fd < 0)
        return std::nullopt;

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = quint8(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    // Every bit is set, so the socket matches in any TCP state.
    message.request.idiag_states = ~0u;
    // The peer's own socket: its source is the peer's end, its destination ours.
    message.request.id.idiag_sport = htons(peerPort);
    message.request.id.idiag_dport = htons(localPort);
    fill(message.request.id.idiag_src, peerAddress, family);
    fill(message.request.id.idiag_dst, localAddress, family);
    // With no cookie known, the kernel matches the socket by addresses and ports alone.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.fd, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel),
                 sizeof kernel) < 0)
        return std::nullopt;

    // Aligned so that the reinterpret_cast to nlmsghdr below is valid.
    alignas(nlmsghdr) char buffer[8192];
    ssize_t received;
    do {
        received = ::recv(socket.fd, buffer, sizeof buffer, 0);
    } while (received < 0 && errno == EINTR);
    if (received <= 0)
        return std::nullopt;
    int length = int(received);
    for (auto *h = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(h, length);
         h = NLMSG_NEXT(h, length)) {
        // An error reply, such as for a four-tuple the kernel has no socket for, or the end of the
        // dump means there is no answer. The first diagnostic message carries the uid.
        if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE)
            return std::nullopt;
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY)
            continue;
        const auto *diag = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
        return uid_t(diag->idiag_uid);
    }
    return std::nullopt;
}
