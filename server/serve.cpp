#include "server/serve.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <optional>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "platform/thread.h"
#include "server/auth.h"
#include "server/replies.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Tcp = asio::ip::tcp;

namespace dv {

namespace limits {
// Descriptors kept free for everything else the program opens (engine
// pipes, files, the folder dialog) when the cap follows the descriptor limit.
constexpr std::size_t reservedDescriptors = 256;
constexpr std::size_t connectionsAtMost = 16384;
// The soft limit is raised no further: it is enough for the cap, and the
// engine's children inherit it.
constexpr std::size_t descriptorsAtMost = 65536;
// Connections beyond the cap that are told 503 at once.
constexpr std::size_t refusalsAtOnce = 64;
// How often a connection with pipelined bytes waiting is looked at again
// while its handler runs.
constexpr auto pipelinedRecheck = std::chrono::milliseconds(200);
constexpr auto acceptRetry = std::chrono::milliseconds(50);
// A handler thread with nothing to do waits this long for more work.
constexpr auto idleHandlerThread = std::chrono::seconds(30);
}  // namespace limits

struct Listener::Impl {
    asio::io_context ioc;
    Tcp::acceptor acceptor{ioc};
};

Listener::~Listener() = default;

Result<std::unique_ptr<Listener>> Listener::open(int port) {
    auto l = std::make_unique<Listener>();
    l->impl = std::make_unique<Impl>();
    auto& a = l->impl->acceptor;
    auto listenOn = [&](int p) {
        beast::error_code ec;
        if (a.is_open()) a.close(ec);
        Tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(p));
        a.open(ep.protocol(), ec);
#ifndef _WIN32
        // The last run's connections may linger in TIME_WAIT on this port;
        // on POSIX this still lets no second listener share it.
        if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
#else
        // No other socket may take the same port beside ours.
        if (!ec) {
            BOOL on = TRUE;
            ::setsockopt(a.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
        }
#endif
        if (!ec) a.bind(ep, ec);
        if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
        return ec;
    };
    beast::error_code ec = port > 0 && port <= 65535 ? listenOn(port) : beast::error_code(asio::error::invalid_argument);
    if (ec) ec = listenOn(0);
    if (ec) return Error{ec.message()};
    return l;
}

int Listener::port() const { return impl->acceptor.local_endpoint().port(); }

void Listener::stop() {
    asio::post(impl->ioc, [this] {
        beast::error_code ec;
        impl->acceptor.close(ec);
    });
}

std::size_t raiseDescriptorLimit() {
#ifdef _WIN32
    return 0;
#else
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 1024;
    const rlim_t want = rl.rlim_max == RLIM_INFINITY ? rlim_t{limits::descriptorsAtMost}
                                                     : std::min<rlim_t>(rl.rlim_max, limits::descriptorsAtMost);
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < want) {
        rlimit raised = rl;
        raised.rlim_cur = want;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
    }
    return rl.rlim_cur == RLIM_INFINITY ? limits::descriptorsAtMost : static_cast<std::size_t>(rl.rlim_cur);
#endif
}

namespace {

// Runs each handler on a thread of its own, but keeps a thread that has
// finished for a while and gives it the next handler: a steady stream of
// short requests (the page's pings and polls) then starts no thread apiece.
// A new thread starts whenever every kept one is busy, so a long handler
// never holds up another.
class HandlerThreads {
public:
    static HandlerThreads& get() {
        static auto* p = new HandlerThreads;  // never ended: its threads may outlive any server
        return *p;
    }

    // False when no thread was free and none could be started; fn did not run.
    bool run(std::function<void()> fn) {
        std::unique_lock lk(mu_);
        const std::uint64_t id = ++serial_;
        queue_.push_back({id, std::move(fn)});
        // A thread that is not busy looks at the queue before it waits.
        if (threads_ - busy_ >= queue_.size()) {
            cv_.notify_one();
            return true;
        }
        ++threads_;
        lk.unlock();
        if (runDetached([this] { work(); })) return true;
        // Unless a thread that came free meanwhile took it, it never runs.
        lk.lock();
        --threads_;
        auto it = std::find_if(queue_.begin(), queue_.end(), [&](const Task& t) { return t.id == id; });
        if (it == queue_.end()) return true;
        queue_.erase(it);
        return false;
    }

private:
    struct Task {
        std::uint64_t id;
        std::function<void()> fn;
    };

    void work() {
        nameThisThread("dv-handler");
        std::unique_lock lk(mu_);
        for (;;) {
            if (!cv_.wait_for(lk, limits::idleHandlerThread, [this] { return !queue_.empty(); })) {
                --threads_;
                return;
            }
            std::function<void()> fn = std::move(queue_.front().fn);
            queue_.pop_front();
            ++busy_;
            lk.unlock();
            fn();
            fn = nullptr;  // what the handler held goes before the thread looks for more
            lk.lock();
            --busy_;
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Task> queue_;
    std::size_t threads_ = 0;  // started and not yet ended
    std::size_t busy_ = 0;     // running a handler
    std::uint64_t serial_ = 0;
};

class Session;

// The state of one server, touched only on its I/O thread.
struct Server {
    Server(asio::io_context& c, Tcp::acceptor& a, const Router& r, const ServerLimits& l, int p)
        : ioc(c), acceptor(a), router(r), limits(l), port(p), retry(c) {}

    asio::io_context& ioc;
    Tcp::acceptor& acceptor;
    const Router& router;
    ServerLimits limits;
    int port;
    std::size_t cap = 0;
    std::list<Session*> all;      // every open connection, refused ones included
    std::list<Session*> readers;  // waiting for or reading a request, longest waiting first
    std::size_t refusing = 0;
    asio::steady_timer retry;

    void accept();
    void onAccept(beast::error_code ec, Tcp::socket sock);
    void shutdown();
};

// Ties a handler's context to its connection: the handler thread asks for
// the context, the I/O thread watches the socket and ends the context when
// the client goes away, or when the reply is on its way.
struct HangupWatch {
    std::mutex mu;
    ContextPtr ctx;
    bool over = false;
};

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(Server& s, Tcp::socket sock, bool refuse)
        : srv_(s), stream_(std::move(sock)), recheck_(s.ioc), refuse_(refuse) {
        pos_ = srv_.all.insert(srv_.all.end(), this);
        if (refuse_) ++srv_.refusing;
        beast::error_code ec;
        stream_.socket().set_option(Tcp::no_delay(true), ec);
        // Only the hang-up check reads synchronously, and it must never wait.
        stream_.socket().non_blocking(true, ec);
    }

    void start() { nextRequest(); }

    // Ends the connection at once; any thread's pending work on it then
    // ends with an error. Safe to call more than once.
    void close() {
        if (closed_) return;
        closed_ = true;
        leaveReaders();
        srv_.all.erase(pos_);
        if (refuse_) --srv_.refusing;
        endWatch();
        beast::error_code ec;
        stream_.socket().shutdown(Tcp::socket::shutdown_send, ec);
        stream_.close();
    }

private:
    void enterReaders() {
        if (inReaders_ || refuse_) return;
        readerPos_ = srv_.readers.insert(srv_.readers.end(), this);
        inReaders_ = true;
    }
    void leaveReaders() {
        if (!inReaders_) return;
        srv_.readers.erase(readerPos_);
        inReaders_ = false;
    }

    void nextRequest() {
        if (closed_) return;
        enterReaders();
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(srv_.limits.headerBytes));
        parser_->body_limit(srv_.limits.bodyBytes);
        if (served_ > 0 && buf_.size() == 0) {
            // A kept connection: it may sit idle for a while, but once the
            // next request begins it must come whole in time.
            stream_.expires_after(srv_.limits.idleTimeout);
            stream_.async_read_some(buf_.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                self->buf_.commit(n);
                if (ec) return self->close();
                self->readRequest();
            });
            return;
        }
        readRequest();
    }

    void readRequest() {
        stream_.expires_after(srv_.limits.requestTimeout);
        http::async_read(stream_, buf_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->onRequest(ec);
        });
    }

    void onRequest(beast::error_code ec) {
        leaveReaders();
        if (ec || closed_) return close();
        stream_.expires_never();
        auto& msg = parser_->get();
        head_ = msg.method() == http::verb::head;
        keep_ = msg.keep_alive();
        version_ = msg.version();

        Request req;
        req.method = std::string(msg.method_string());
        req.target = std::string(msg.target());
        size_t q = req.target.find('?');
        req.path = percentDecode(std::string_view(req.target).substr(0, q), false);
        if (q != std::string::npos) req.rawQuery = req.target.substr(q + 1);
        for (const auto& f : msg) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        req.body = std::move(msg.body());
        req.connectionSecret = secret_;

        Reply rep;
        if (refuse_) {
            textError(rep, 503, "busy");
            keep_ = false;
            return write(std::move(rep));
        }
        if (!hostAllowed(req.header("Host"), srv_.port)) {
            textError(rep, 403, "forbidden");
            return write(std::move(rep));
        }

        if (srv_.router.quick(req)) {
            srv_.router.dispatch(req, rep);
            return write(std::move(rep));
        }

        auto watch = std::make_shared<HangupWatch>();
        watch_ = watch;
        req.contextSource = [watch, weak = weak_from_this(), ioc = &srv_.ioc]() {
            ContextPtr c;
            bool first = false, over = false;
            {
                std::lock_guard lk(watch->mu);
                if (!watch->ctx) {
                    watch->ctx = Context::withCancel(Context::background());
                    first = true;
                }
                c = watch->ctx;
                over = watch->over;
            }
            if (over) c->cancel();
            if (first && !over) asio::post(*ioc, [weak, watch] {
                if (auto s = weak.lock()) s->watchSocket(watch);
            });
            return c;
        };

        // The I/O thread keeps running until every handler has handed its
        // reply back.
        auto work = asio::make_work_guard(srv_.ioc);
        const bool started = HandlerThreads::get().run([self = shared_from_this(), req = std::move(req), work]() mutable {
            Reply r;
            self->srv_.router.dispatch(req, r);
            auto& ioc = self->srv_.ioc;
            asio::post(ioc, [self = std::move(self), r = std::move(r)]() mutable { self->onHandled(std::move(r)); });
        });
        if (!started) {
            textError(rep, 503, "busy");
            onHandled(std::move(rep));
        }
    }

    void onHandled(Reply rep) {
        endWatch();
        write(std::move(rep));
    }

    void write(Reply rep) {
        if (closed_) return;
        finishReply(rep);
        auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(rep.status), version_);
        for (auto& [k, v] : rep.headers) res->set(k, v);
        const auto length = rep.body.size();
        if (!head_) res->body() = std::move(rep.body);
        res->keep_alive(keep_);
        res->content_length(length);
        stream_.expires_after(srv_.limits.writeTimeout);
        if (head_) {
            auto sr = std::make_shared<http::response_serializer<http::string_body>>(*res);
            http::async_write_header(stream_, *sr, [self = shared_from_this(), res, sr](beast::error_code ec, std::size_t) {
                self->onWritten(ec);
            });
        } else {
            http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
                self->onWritten(ec);
            });
        }
    }

    void onWritten(beast::error_code ec) {
        if (ec || !keep_) return close();
        ++served_;
        nextRequest();
    }

    // While a handler runs, a readable socket means either the client's
    // next request (pipelined) or its going away; a peek tells which.
    void watchSocket(const std::shared_ptr<HangupWatch>& w) {
        if (w != watch_ || closed_) return;
        stream_.socket().async_wait(Tcp::socket::wait_read, [self = shared_from_this(), w](beast::error_code ec) {
            self->onReadable(w, ec);
        });
    }

    void onReadable(const std::shared_ptr<HangupWatch>& w, beast::error_code ec) {
        if (w != watch_ || ec == asio::error::operation_aborted) return;
        if (!ec) {
            char c;
            beast::error_code peek;
            std::size_t n = stream_.socket().receive(asio::buffer(&c, 1), Tcp::socket::message_peek, peek);
            if (peek == asio::error::would_block || peek == asio::error::try_again) return watchSocket(w);
            if (!peek && n == 1) {
                recheck_.expires_after(limits::pipelinedRecheck);
                recheck_.async_wait([self = shared_from_this(), w](beast::error_code tec) {
                    if (!tec) self->watchSocket(w);
                });
                return;
            }
        }
        // Closed, reset or failed: the client is gone.
        ContextPtr c;
        {
            std::lock_guard lk(w->mu);
            c = w->ctx;
        }
        if (c) c->cancel();
    }

    void endWatch() {
        if (!watch_) return;
        ContextPtr c;
        {
            std::lock_guard lk(watch_->mu);
            watch_->over = true;
            c = watch_->ctx;
        }
        beast::error_code ec;
        stream_.socket().cancel(ec);
        recheck_.cancel();
        watch_.reset();
        if (c) c->cancel();
    }

    Server& srv_;
    beast::tcp_stream stream_;
    beast::flat_buffer buf_;
    std::optional<http::request_parser<http::string_body>> parser_;
    asio::steady_timer recheck_;
    std::shared_ptr<HangupWatch> watch_;
    std::shared_ptr<ConnectionSecret> secret_ = std::make_shared<ConnectionSecret>();
    std::list<Session*>::iterator pos_;
    std::list<Session*>::iterator readerPos_;
    bool inReaders_ = false;
    bool closed_ = false;
    bool refuse_ = false;
    bool head_ = false;
    bool keep_ = false;
    unsigned version_ = 11;
    std::size_t served_ = 0;
};

void Server::accept() {
    acceptor.async_accept(ioc, [this](beast::error_code ec, Tcp::socket sock) { onAccept(ec, std::move(sock)); });
}

void Server::onAccept(beast::error_code ec, Tcp::socket sock) {
    if (!acceptor.is_open()) return shutdown();
    if (ec) {
        if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
            // Out of descriptors: the oldest connection still waiting for
            // its request gives its one back, and the accept is tried again.
            if (!readers.empty()) readers.front()->close();
            retry.expires_after(limits::acceptRetry);
            retry.async_wait([this](beast::error_code tec) {
                if (!tec) accept();
            });
            return;
        }
        if (ec == asio::error::connection_aborted || ec == asio::error::connection_reset) return accept();
        return;  // the listener failed: no more connections; those open are served to their end
    }
    if (limits.peerAllowed) {
        beast::error_code rec;
        const auto peer = sock.remote_endpoint(rec);
        if (rec || !limits.peerAllowed(static_cast<std::uint16_t>(port), peer.port())) {
            beast::error_code cec;
            sock.close(cec);
            return accept();
        }
    }
    bool refuse = false;
    if (all.size() - refusing >= cap) {
        // A flood of connections that send nothing useful must not shut out
        // the page: the one that has waited longest for its request goes.
        // Only when every connection is busy with a request is this one told
        // to come back later, and that only a few at a time.
        if (!readers.empty()) {
            readers.front()->close();
        } else if (refusing < limits::refusalsAtOnce) {
            refuse = true;
        } else {
            beast::error_code cec;
            sock.close(cec);
            return accept();
        }
    }
    std::make_shared<Session>(*this, std::move(sock), refuse)->start();
    accept();
}

void Server::shutdown() {
    retry.cancel();
    const std::list<Session*> open = all;
    for (Session* s : open) s->close();
}

}  // namespace

void serve(Listener& l, const Router& router, const ServerLimits& limits) {
    Server srv(l.impl->ioc, l.impl->acceptor, router, limits, l.port());
    srv.cap = limits.maxConnections;
    if (srv.cap == 0) {
        const std::size_t fds = raiseDescriptorLimit();
        srv.cap = fds == 0 ? limits::connectionsAtMost
                           : std::clamp(fds > limits::reservedDescriptors ? fds - limits::reservedDescriptors : 0,
                                        std::size_t{64}, limits::connectionsAtMost);
    }
    srv.accept();
    l.impl->ioc.run();
}

}  // namespace dv
