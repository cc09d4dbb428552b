#pragma once
// Who is at the other end of a local TCP connection. SO_PEERCRED works on UNIX sockets
// only, so the kernel's socket diagnostics (inet_diag over sock_diag netlink) are asked for
// the socket whose addresses are this connection's, crossed; the uid column of
// /proc/net/tcp and /proc/net/tcp6 answers when netlink cannot. Only sockets of this
// network namespace are seen, which is every peer of a loopback connection.
//
// Thread-safe; each call makes one netlink round trip (or reads one proc table).

#include <optional>
#include <string_view>

#include <sys/types.h>

#include "platform/net/SocketAddress.h"

namespace pf {

// The uid owning the peer socket of the connected TCP socket `fd`; nothing when unknown,
// also when no process holds that socket any more (the peer has closed it).
std::optional<uid_t> tcpPeerUid(int fd);

// The uid owning the TCP socket bound to `local` and connected to `remote`.
std::optional<uid_t> tcpSocketUidByDiag(const SocketAddress& local, const SocketAddress& remote);
// The same from the text of /proc/net/tcp or /proc/net/tcp6.
std::optional<uid_t> tcpSocketUidFromProcTable(std::string_view table, const SocketAddress& local,
                                               const SocketAddress& remote);

} // namespace pf
