/*
 * Finds the user id that owns the far end of a local TCP connection. tcpPeerUid reads both
 * addresses of its descriptor and swaps them, then asks the kernel over netlink; when that gives
 * nothing, it searches the proc table for the same pair. Both routes treat a socket without an
 * inode as having no owner. The answer describes the moment of the query, and no state is kept
 * between calls.
 */
#include "platform/net/TcpPeerOwner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/net/SocketFd.h"
#include "platform/net/SocketSupport.h"

namespace pf {

namespace {

// Port and address words are stored in network byte order, as inet_diag expects. For IPv4 only
// words[0] is written, so the caller has to pass zeroed words.
void putAddress(const SocketAddress& address, __be16& port, __be32 (&words)[4]) {
    port = htons(address.port());
    if (address.isIPv4()) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address.sockaddrPointer());
        words[0] = in->sin_addr.s_addr;
    } else {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address.sockaddrPointer());
        std::memcpy(words, &in6->sin6_addr, sizeof words);
    }
}

// The address as the proc tables print it: the raw 32-bit words in hex, then the port.
std::string procForm(const SocketAddress& address) {
    std::string text;
    char word[16];
    if (address.isIPv4()) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address.sockaddrPointer());
        std::snprintf(word, sizeof word, "%08X", in->sin_addr.s_addr);
        text = word;
    } else {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address.sockaddrPointer());
        std::uint32_t words[4];
        std::memcpy(words, &in6->sin6_addr, sizeof words);
        // Each of the four words is printed on its own, so on a little-endian machine ::1 becomes
        // 24 zeros followed by 01000000.
        for (const auto w : words) {
            std::snprintf(word, sizeof word, "%08X", w);
            text += word;
        }
    }
    // The port is printed in host order, unlike the address: 8080 becomes :1F90.
    std::snprintf(word, sizeof word, ":%04X", address.port());
    return text + word;
}

} // namespace

std::optional<uid_t> tcpSocketUidByDiag(const SocketAddress& local, const SocketAddress& remote) {
    // The request has a single family field for both addresses.
    if (local.family() != remote.family()) return std::nullopt;
    SocketFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd.valid()) return std::nullopt;

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without NLM_F_DUMP the kernel looks up the one socket with these addresses instead of
    // listing many.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = static_cast<__u8>(local.family());
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    putAddress(local, message.request.id.idiag_sport, message.request.id.idiag_src);
    putAddress(remote, message.request.id.idiag_dport, message.request.id.idiag_dst);
    // A cookie would pin the request to one known socket; none is known here, so the kernel is
    // told to match without it.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    // nl_pid stays 0, which addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        return std::nullopt;
    }
    alignas(nlmsghdr) char buffer[8192];
    // Waits for the kernel's reply. An interrupted or failed receive counts as no answer, and
    // tcpPeerUid then turns to the proc table.
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    auto length = static_cast<unsigned>(n);
    // NLMSG_OK checks that the header and its stated length fit in the bytes received before the
    // body reads them. Every path through the body returns, so the first message decides.
    for (auto* reply = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(reply, length);
         reply = NLMSG_NEXT(reply, length)) {
        if (reply->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;  // an error or the end
        // The payload must be long enough for inet_diag_msg before it is read as one.
        if (reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
        // No inode: no process holds the socket any more (closing or TIME_WAIT, listed as root's).
        if (found->idiag_inode == 0) return std::nullopt;
        return static_cast<uid_t>(found->idiag_uid);
    }
    return std::nullopt;
}

std::optional<uid_t> tcpSocketUidFromProcTable(std::string_view table, const SocketAddress& local,
                                               const SocketAddress& remote) {
    // Rows are compared as text, so the wanted addresses are put into the table's own form once,
    // before the loop.
    const std::string wantLocal = procForm(local);
    const std::string wantRemote = procForm(remote);
    std::istringstream lines{std::string(table)};
    std::string line;
    std::getline(lines, line);  // the column titles
    while (std::getline(lines, line)) {
        std::istringstream columns(line);
        std::string slot, localText, remoteText, state, queues, timer, retransmits, uid, timeout, inode;
        // Splitting at white space keeps the queue pair and the timer pair as one column each,
        // which makes uid the eighth and inode the tenth. A row with fewer than ten columns is
        // skipped.
        if (!(columns >> slot >> localText >> remoteText >> state >> queues >> timer >> retransmits >> uid >> timeout >>
              inode))
            continue;
        if (localText != wantLocal || remoteText != wantRemote) continue;
        if (inode == "0") return std::nullopt;  // held by no process, as above
        uid_t value = 0;
        const auto [end, ec] = std::from_chars(uid.data(), uid.data() + uid.size(), value);
        // The whole column has to be a number that fits uid_t; trailing characters or an overflow
        // give no answer rather than a wrong uid.
        if (ec != std::errc() || end != uid.data() + uid.size()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::optional<uid_t> tcpPeerUid(int fd) {
    const auto local = localAddress(fd);
    const auto peer = peerAddress(fd);
    if (!local || !peer) return std::nullopt;
    // The peer's socket is bound where this one connects to, and connected to this one.
    if (auto uid = tcpSocketUidByDiag(*peer, *local)) return uid;
    // Also reached when netlink found the socket but no inode; the table search applies the same
    // inode rule to its row.
    std::ifstream file(peer->isIPv4() ? "/proc/net/tcp" : "/proc/net/tcp6");
    if (!file) return std::nullopt;
    // Proc files report a size of 0, so the text is read through to its end instead of being sized
    // first.
    std::ostringstream text;
    text << file.rdbuf();
    return tcpSocketUidFromProcTable(text.str(), *peer, *local);
}

} // namespace pf
