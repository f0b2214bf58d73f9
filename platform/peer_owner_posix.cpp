#include "platform/peer_owner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#endif

#include "platform/files.h"

namespace dv {

namespace {

#ifdef __linux__

enum class Diag { Found, Absent, Unavailable };

// One exact lookup by the kernel: no table is listed, so the cost does not
// grow with the machine's connections. IPv4 first; a client may also come
// from a dual-stack IPv6 socket, as ::ffff:127.0.0.1.
Diag diagOwner(int family, std::uint16_t ourPort, std::uint16_t peerPort, unsigned& uid) {
    // One socket per thread, kept: the server asks from its one I/O thread.
    thread_local OwnedHandle kept;
    if (kept.get() < 0) kept = OwnedHandle(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    const int fd = kept.get();
    if (fd < 0) return Diag::Unavailable;
    struct {
        nlmsghdr nlh;
        inet_diag_req_v2 r;
    } req{};
    req.nlh.nlmsg_len = sizeof req;
    req.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    req.nlh.nlmsg_flags = NLM_F_REQUEST;
    // Each answer is matched to its question: a reply left over from an
    // earlier one must never speak for this socket.
    thread_local std::uint32_t seq = 0;
    req.nlh.nlmsg_seq = ++seq;
    {
        char drain[512];
        while (::recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
        }
    }
    req.r.sdiag_family = static_cast<std::uint8_t>(family);
    req.r.sdiag_protocol = IPPROTO_TCP;
    req.r.idiag_states = ~0u;
    // The client's socket: its local end is the peer's port, its remote end ours.
    req.r.id.idiag_sport = htons(peerPort);
    req.r.id.idiag_dport = htons(ourPort);
    if (family == AF_INET) {
        req.r.id.idiag_src[0] = req.r.id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
    } else {
        req.r.id.idiag_src[2] = req.r.id.idiag_dst[2] = htonl(0xffff);
        req.r.id.idiag_src[3] = req.r.id.idiag_dst[3] = htonl(INADDR_LOOPBACK);
    }
    req.r.id.idiag_cookie[0] = req.r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    Diag result = Diag::Unavailable;
    if (::sendto(fd, &req, sizeof req, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof req)) {
        alignas(nlmsghdr) char buf[8192];
        ssize_t n;
        do n = ::recv(fd, buf, sizeof buf, 0);
        while (n < 0 && errno == EINTR);
        if (n > 0) {
            auto* h = reinterpret_cast<nlmsghdr*>(buf);
            auto len = static_cast<unsigned>(n);
            if (NLMSG_OK(h, len) && h->nlmsg_seq == req.nlh.nlmsg_seq) {
                if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                    h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                    uid = static_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid;
                    result = Diag::Found;
                } else if (h->nlmsg_type == NLMSG_ERROR &&
                           h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                    // ENOENT: no such socket. Anything else: the lookup itself
                    // is not available here (a kernel without inet_diag).
                    const int err = -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
                    result = err == ENOENT ? Diag::Absent : Diag::Unavailable;
                }
            }
        }
    }
    // A socket that failed is made anew next time.
    if (result == Diag::Unavailable) kept.reset();
    return result;
}

long procNetOwner(const char* file, std::uint16_t ourPort, std::uint16_t peerPort) {
    // The tables are small on a desktop; a bound keeps a crowded one from
    // costing more than a moment.
    auto text = readRegularFile(file, 64u << 20);
    // /proc files report a size of 0: readRegularFile reads to the end all the same.
    if (!text) return -1;
    return ownerUidInProcNet(text.value().c_str(), peerPort, ourPort);
}

#endif

bool hexField(const char*& p, unsigned long& out) {
    char* end = nullptr;
    out = std::strtoul(p, &end, 16);
    if (end == p) return false;
    p = end;
    return true;
}

// "0100007F:1F90" (IPv4) or "0000000000000000FFFF00000100007F:1F90" (IPv6):
// loopback, and the port.
bool loopbackEnd(const char*& p, std::uint16_t& port) {
    while (*p == ' ') ++p;
    const char* colon = std::strchr(p, ':');
    const char* eol = std::strchr(p, '\n');
    if (!colon || (eol && colon > eol)) return false;
    const std::string addr(p, colon);
    // The kernel prints the address words in host order; ours is little-endian.
    const bool v4 = addr == "0100007F";
    const bool mapped = addr == "0000000000000000FFFF00000100007F";
    p = colon + 1;
    unsigned long v = 0;
    if (!hexField(p, v) || v > 0xffff) return false;
    port = static_cast<std::uint16_t>(v);
    return v4 || mapped;
}

}  // namespace

long ownerUidInProcNet(const char* text, std::uint16_t localPort, std::uint16_t remotePort) {
    // Lines: "  sl  local_address rem_address   st tx_queue:rx_queue tr:tm->when retrnsmt   uid ..."
    for (const char* line = text; line && *line; line = std::strchr(line, '\n') ? std::strchr(line, '\n') + 1 : nullptr) {
        const char* p = std::strchr(line, ':');  // after the slot number
        const char* eol = std::strchr(line, '\n');
        if (!p || (eol && p > eol)) continue;
        ++p;
        std::uint16_t lp = 0, rp = 0;
        if (!loopbackEnd(p, lp) || !loopbackEnd(p, rp)) continue;
        if (lp != localPort || rp != remotePort) continue;
        // st, tx:rx, tr:when, retrnsmt, then the uid in decimal.
        unsigned long skip = 0;
        while (*p == ' ') ++p;
        if (!hexField(p, skip)) continue;                                      // st
        while (*p == ' ') ++p;
        if (!hexField(p, skip) || *p++ != ':' || !hexField(p, skip)) continue;  // tx_queue:rx_queue
        while (*p == ' ') ++p;
        if (!hexField(p, skip) || *p++ != ':' || !hexField(p, skip)) continue;  // tr:tm->when
        while (*p == ' ') ++p;
        if (!hexField(p, skip)) continue;                                      // retrnsmt
        while (*p == ' ') ++p;
        char* end = nullptr;
        const long uid = std::strtol(p, &end, 10);
        if (end == p || uid < 0) continue;
        return uid;
    }
    return -1;
}

bool loopbackPeerIsOurs(std::uint16_t ourPort, std::uint16_t peerPort) {
#ifdef __linux__
    const unsigned me = ::geteuid();
    unsigned uid = 0;
    bool unavailable = false;
    for (int family : {AF_INET, AF_INET6}) {
        switch (diagOwner(family, ourPort, peerPort, uid)) {
            case Diag::Found: return uid == me;
            case Diag::Absent: break;
            case Diag::Unavailable: unavailable = true; break;
        }
    }
    if (!unavailable) return false;
    for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        const long owner = procNetOwner(file, ourPort, peerPort);
        if (owner >= 0) return static_cast<unsigned long>(owner) == me;
    }
    return false;
#else
    // No way to ask here: other POSIX systems are not a target of ours.
    (void)ourPort;
    (void)peerPort;
    return true;
#endif
}

}  // namespace dv
