#include "server/serve.h"

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <sys/socket.h>
#endif

#include "platform/files.h"
#include "server/auth.h"
#include "server/replies.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace dv {

namespace limits {
constexpr std::size_t headerBytes = 64 * 1024;     // request line and headers
constexpr std::uint64_t bodyBytes = 1024 * 1024;   // the largest body any route reads is a small JSON object
}  // namespace limits

struct Listener::Impl {
    asio::io_context ioc;
    tcp::acceptor acceptor{ioc};
};

Listener::~Listener() = default;

Result<std::unique_ptr<Listener>> Listener::open() {
    auto l = std::make_unique<Listener>();
    l->impl = std::make_unique<Impl>();
    beast::error_code ec;
    tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), 0);
    auto& a = l->impl->acceptor;
    a.open(ep.protocol(), ec);
    if (!ec) a.bind(ep, ec);
    if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error{ec.message()};
    return l;
}

int Listener::port() const { return impl->acceptor.local_endpoint().port(); }

namespace {

// Watches a connection while a long handler runs and ends the request's
// context when the client hangs up, so that its engine child is stopped.
// The handler's reply must not wait for the watch: on POSIX a pipe wakes it
// at once; on Windows, where only sockets can be polled, it looks in short
// slices.
class HangupWatch {
public:
    explicit HangupWatch(tcp::socket& s) : sock_(s) {}
    ~HangupWatch() {
        if (!ctx_) return;
        stop_ = true;
#ifndef _WIN32
        if (wakeWrite_.get() != OwnedHandle::none) (void)!::write(wakeWrite_.get(), "x", 1);
#endif
        thread_.join();
        ctx_->cancel();
    }

    ContextPtr context() {
        if (!ctx_) {
            ctx_ = Context::withCancel(Context::background());
#ifndef _WIN32
            int wake[2];
            if (::pipe2(wake, O_CLOEXEC) == 0) {
                wakeRead_ = OwnedHandle(wake[0]);
                wakeWrite_ = OwnedHandle(wake[1]);
            }
#endif
            thread_ = std::thread([this] { watch(); });
        }
        return ctx_;
    }

private:
#ifdef _WIN32
    static constexpr int slice = 20;  // ms
    // Waits up to ms for the socket to become readable or fail; -1 when stopped.
    int waitSocket(int ms) {
        for (int waited = 0; !stop_; waited += slice) {
            WSAPOLLFD p{};
            p.fd = sock_.native_handle();
            p.events = POLLRDNORM;
            int n = WSAPoll(&p, 1, slice);
            if (n > 0) return p.revents & (POLLHUP | POLLERR) ? 2 : 1;
            if (ms >= 0 && waited >= ms) return 0;
        }
        return -1;
    }
    void pause(int ms) {
        for (int waited = 0; waited < ms && !stop_; waited += slice) std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    }
#else
    int waitSocket(int ms) {
        const bool wakeable = wakeRead_.get() != OwnedHandle::none;
        pollfd p[2]{};
        p[0].fd = sock_.native_handle();
        p[0].events = POLLIN | POLLRDHUP;
        p[1].fd = wakeRead_.get();
        p[1].events = POLLIN;
        int n = ::poll(p, wakeable ? 2 : 1, wakeable ? ms : 200);
        if (stop_ || (p[1].revents & POLLIN)) return -1;
        if (n <= 0) return 0;
        return p[0].revents & (POLLRDHUP | POLLHUP | POLLERR) ? 2 : 1;
    }
    void pause(int ms) {
        pollfd p{};
        p.fd = wakeRead_.get();
        p.events = POLLIN;
        if (wakeRead_.get() != OwnedHandle::none) {
            (void)::poll(&p, 1, ms);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
    }
#endif

    void watch() {
        auto fd = sock_.native_handle();
        while (!stop_) {
            int w = waitSocket(-1);
            if (w < 0) return;
            if (w == 0) continue;
            if (w == 2) {
                ctx_->cancel();
                return;
            }
            char c;
#ifdef _WIN32
            int r = ::recv(fd, &c, 1, MSG_PEEK);
            // A reset or aborted connection is as gone as a closed one.
            bool gone = r == 0 || (r < 0 && (WSAGetLastError() == WSAECONNRESET || WSAGetLastError() == WSAECONNABORTED));
#else
            auto r = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
            bool gone = r == 0 || (r < 0 && (errno == ECONNRESET || errno == EPIPE));
#endif
            if (gone) {
                ctx_->cancel();
                return;
            }
            // Pipelined data stays readable: look again a little later.
            pause(200);
        }
    }

    tcp::socket& sock_;
    ContextPtr ctx_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
#ifndef _WIN32
    OwnedHandle wakeRead_;   // a pipe that wakes the watch at once when the reply is ready
    OwnedHandle wakeWrite_;
#endif
};

void session(tcp::socket sock, const Router& router, int port) {
    beast::flat_buffer buf;
    beast::error_code ec;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(limits::headerBytes);
        parser.body_limit(limits::bodyBytes);
        http::read(sock, buf, parser, ec);
        if (ec) break;
        auto& msg = parser.get();

        Request req;
        req.method = std::string(msg.method_string());
        req.target = std::string(msg.target());
        size_t q = req.target.find('?');
        req.path = percentDecode(std::string_view(req.target).substr(0, q), false);
        if (q != std::string::npos) req.rawQuery = req.target.substr(q + 1);
        for (const auto& f : msg) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        req.body = std::move(msg.body());

        Reply rep;
        {
            HangupWatch watch(sock);
            req.contextSource = [&watch] { return watch.context(); };
            if (!hostAllowed(req.header("Host"), port)) {
                textError(rep, 403, "forbidden");
            } else {
                router.dispatch(req, rep);
            }
        }

        http::response<http::string_body> res{static_cast<http::status>(rep.status), msg.version()};
        for (auto& [k, v] : rep.headers) res.set(k, v);
        const bool head = msg.method() == http::verb::head;
        const auto length = rep.body.size();
        if (!head) res.body() = std::move(rep.body);
        res.keep_alive(msg.keep_alive());
        res.content_length(length);
        if (head) {
            http::response_serializer<http::string_body> sr{res};
            http::write_header(sock, sr, ec);
        } else {
            http::write(sock, res, ec);
        }
        if (ec || !msg.keep_alive()) break;
    }
    sock.shutdown(tcp::socket::shutdown_send, ec);
}

}  // namespace

void serve(Listener& l, const Router& router) {
    const int port = l.port();
    for (;;) {
        beast::error_code ec;
        tcp::socket sock(l.impl->ioc);
        l.impl->acceptor.accept(sock, ec);
        if (ec) {
            // Running out of descriptors is passing; anything else ends the server.
            if (ec == asio::error::no_descriptors || ec == asio::error::connection_aborted) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            return;
        }
        sock.set_option(tcp::no_delay(true), ec);
        try {
            std::thread(session, std::move(sock), std::cref(router), port).detach();
        } catch (const std::system_error&) {
            // No thread to be had right now: this connection is dropped, the
            // server goes on with the next one.
        }
    }
}

}  // namespace dv
