// The floor that the program's own HTTP serving is compared with: the least
// a loopback HTTP server can do. Plain POSIX sockets, no library.
//
//   floor_server once    binds 127.0.0.1:0, prints "PORT <n>", answers one
//                        GET with {"ok":true} and exits (start-up floor)
//   floor_server serve   the same answer to every request, persistent
//                        connections, one thread per connection, until killed
//                        (throughput floor for wrk)
//
// Requests are taken to have no body (wrk and the start-up probe send GET).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

const char kReply[] =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: application/json; charset=utf-8\r\n"
    "Content-Length: 12\r\n"
    "\r\n"
    "{\"ok\":true}\n";

bool writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Answers every complete request head in the stream until the peer closes.
void connection(int fd, bool once) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string buf;
    char chunk[16384];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        buf.append(chunk, static_cast<size_t>(n));
        size_t end;
        bool stop = false;
        while ((end = buf.find("\r\n\r\n")) != std::string::npos) {
            buf.erase(0, end + 4);
            if (!writeAll(fd, kReply, sizeof kReply - 1) || once) {
                stop = true;
                break;
            }
        }
        if (stop) break;
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    const bool once = argc < 2 || std::strcmp(argv[1], "serve") != 0;
    int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (ls < 0 || ::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(ls, 128) != 0) return 1;
    socklen_t len = sizeof a;
    ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
    std::printf("PORT %d\n", ntohs(a.sin_port));
    std::fflush(stdout);
    for (;;) {
        int fd = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (once) {
            connection(fd, true);
            return 0;
        }
        std::thread(connection, fd, false).detach();
    }
}
