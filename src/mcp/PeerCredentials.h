// Who is on the other end of a loopback TCP connection: the owner of the peer's socket, asked
// of the kernel through NETLINK_SOCK_DIAG for the exact four-tuple (microseconds, where reading
// /proc/net/tcp takes milliseconds on a busy machine). Any thread.
#pragma once

#include <QHostAddress>

#include <optional>
#include <sys/types.h>

// The user id owning the TCP socket bound to `peer`:`peerPort` and connected to
// `local`:`localPort`; none when the kernel knows no such socket.
std::optional<uid_t> peerUid(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local,
                             quint16 localPort);
