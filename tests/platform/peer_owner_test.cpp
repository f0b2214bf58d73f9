/*
 * Tests ownerUidInProcNet and loopbackPeerIsOurs. ownerUidInProcNet finds a connection's owner uid
 * in /proc/net/tcp or tcp6 text by its local and remote loopback ports. loopbackPeerIsOurs tells
 * whether a live loopback connection to a port belongs to this process's user. Listening and
 * connectTo open real loopback sockets so the peer port is known. The refusal test runs a child as
 * uid 65534, so it needs root.
 */
#include "platform/peer_owner.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace dv {
namespace {

TEST(PeerOwner, ReadsTheUidOfTheMatchingLoopbackLine) {
    // Real lines of /proc/net/tcp and tcp6 (ports 0xEB4D=60237, 0xDED0=57040).
    const char* tcp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000:07E8 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 6147 1 0\n"
        "   1: 0100007F:DED0 0100007F:EB4D 01 00000000:00000000 00:00000000 00000000  1000        0 77 1 0\n"
        "   2: 0100007F:EB4D 0100007F:DED0 01 00000000:00000000 03:00001438 00000000  1001        0 78 3 0\n"
        "   3: 0A00000F:EB4E 0100007F:DED0 01 00000000:00000000 00:00000000 00000000    12        0 79 3 0\n";
    // Ports are matched local first, then remote. Swapping them selects the other end's line, with
    // uid 1000 instead of 1001.
    EXPECT_EQ(ownerUidInProcNet(tcp, 60237, 57040), 1001);  // the client's end, not the server's
    EXPECT_EQ(ownerUidInProcNet(tcp, 57040, 60237), 1000);
    EXPECT_EQ(ownerUidInProcNet(tcp, 60238, 57040), -1);   // not a loopback address
    EXPECT_EQ(ownerUidInProcNet(tcp, 1, 2), -1);
    const char* tcp6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
        "tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0000000000000000FFFF00000100007F:C350 0000000000000000FFFF00000100007F:1F90 01 00000000:00000000 "
        "00:00000000 00000000   65534        0 80 1 0\n";
    // An IPv4-mapped loopback address in tcp6 counts as loopback. C350 and 1F90 are 50000 and
    // 8080.
    EXPECT_EQ(ownerUidInProcNet(tcp6, 50000, 8080), 65534);
    // Cut-off and damaged text finds nothing and reads nothing beyond its end.
    EXPECT_EQ(ownerUidInProcNet("   1: 0100007F:EB4D 0100007F:DED0 01 0000", 60237, 57040), -1);
    EXPECT_EQ(ownerUidInProcNet("   1: 0100007F:EB4D", 60237, 57040), -1);
    EXPECT_EQ(ownerUidInProcNet("", 1, 2), -1);
    // Lines without the expected fields give -1 rather than a misread uid.
    EXPECT_EQ(ownerUidInProcNet(":::::\n:\n", 1, 2), -1);
}

struct Listening {
    int fd = -1;
    std::uint16_t port = 0;
    // Binding loopback port 0 lets the kernel pick a free port, and getsockname reads the chosen
    // one back into port.
    Listening() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 8);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listening() { ::close(fd); }
    // Accepts one connection; the peer's port.
    std::uint16_t acceptOne(int& conn) const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        // accept fills a with the client's address, so the returned value is the client's own
        // port, the second key of the lookup.
        conn = ::accept(fd, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
};

// Closes the socket and returns -1 when connect fails, so callers test for a negative result.
int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(PeerOwner, KnowsAConnectionOfOurOwnUser) {
    Listening l;
    const int client = connectTo(l.port);
    ASSERT_GE(client, 0);
    int conn = -1;
    const std::uint16_t peer = l.acceptOne(conn);
    // Both ends belong to this process, so the owner is our user. Ports off by one name no
    // existing connection and are refused.
    EXPECT_TRUE(loopbackPeerIsOurs(l.port, peer));
    // No such connection: nobody to trust.
    EXPECT_FALSE(loopbackPeerIsOurs(l.port, static_cast<std::uint16_t>(peer + 1)));
    EXPECT_FALSE(loopbackPeerIsOurs(static_cast<std::uint16_t>(l.port + 1), peer));
    ::close(conn);
    ::close(client);
}

TEST(PeerOwner, RefusesAConnectionOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as a second uid (65534)";
    Listening l;
    int ready[2];
    int done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    // Two pipes order the steps. ready tells the parent whether the child connected ('y' or 'n'),
    // and done keeps the child alive with its socket open until the parent has checked the
    // connection.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The stranger: connects as uid 65534 and keeps the socket open until told.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(2);
        const int fd = connectTo(l.port);
        char c = fd >= 0 ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(done[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    int conn = -1;
    const std::uint16_t peer = l.acceptOne(conn);
    // The connection is owned by uid 65534, not the test's root user, so it is refused.
    EXPECT_FALSE(loopbackPeerIsOurs(l.port, peer));
    (void)!::write(done[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(conn);
    // Each pipe end is closed here, the child's copies having gone when it exited.
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

}  // namespace
}  // namespace dv
