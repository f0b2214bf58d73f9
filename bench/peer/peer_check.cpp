// The cost of the owner check per connection, side by side with the cost
// of the connection itself: N times, connect to a loopback listener and
// accept (the floor), and the same with loopbackPeerIsOurs on the accepted
// connection. Prints the median of R rounds of each, interleaved, per
// connection and as a ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/peer_owner.h"

namespace {

using Clock = std::chrono::steady_clock;

double round(int listener, std::uint16_t port, int n, bool check) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    int refused = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int s = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &len);
        if (check && !dv::loopbackPeerIsOurs(port, ntohs(peer.sin_port))) ++refused;
        ::close(s);
        ::close(c);
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / n;
    if (refused) std::fprintf(stderr, "refused %d of our own connections\n", refused);
    return us;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
    const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(l, 64);
    socklen_t len = sizeof a;
    ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    const std::uint16_t port = ntohs(a.sin_port);
    std::vector<double> plain, checked;
    for (int r = 0; r < rounds; ++r) {
        // Interleaved, so that drift of the machine hits both alike.
        if (r % 2 == 0) {
            plain.push_back(round(l, port, n, false));
            checked.push_back(round(l, port, n, true));
        } else {
            checked.push_back(round(l, port, n, true));
            plain.push_back(round(l, port, n, false));
        }
    }
    const double p = median(plain), c = median(checked);
    std::printf("connect+accept+close       %8.1f us per connection (median of %d rounds of %d)\n", p, rounds, n);
    std::printf("the same with owner check  %8.1f us per connection\n", c);
    std::printf("owner check alone          %8.1f us; ratio %.2fx\n", c - p, c / p);
    return 0;
}
