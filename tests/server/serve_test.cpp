// The server on a real loopback socket, with small limits: time limits,
// the connection cap, the hang-up watch, and what reaches the wire.
#include "server/serve.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "server/replies.h"

namespace dv {
namespace {

using namespace std::chrono_literals;

// A raw client connection; every read waits at most the given time.
class Conn {
public:
    // A failed connect does not throw; ok_ records it.
    explicit Conn(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    // After close() fd_ is -1, so this close fails with an error and does nothing.
    ~Conn() { ::close(fd_); }
    bool ok() const { return ok_; }
    // The write result is deliberately discarded.
    void send(std::string_view s) { (void)!::write(fd_, s.data(), s.size()); }
    void close() {
        ::close(fd_);
        fd_ = -1;
    }

    // Reads until the server closes, `needle` has come, or `limit` passes.
    // closed() tells whether the server closed.
    std::string read(std::chrono::milliseconds limit, std::string_view needle = {}) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (!needle.empty() && got_.find(needle) != std::string::npos) break;
            // got_ keeps everything received on this connection, so each read returns all bytes so
            // far, not just the new ones.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            // A timeout or an error of poll loops back; the recomputed time left then ends the
            // loop once the deadline passes.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            auto n = ::read(fd_, buf, sizeof buf);
            // Zero bytes means the server closed the connection; an error is counted as closed
            // too.
            if (n <= 0) {
                closed_ = true;
                break;
            }
            got_.append(buf, static_cast<size_t>(n));
        }
        return got_;
    }
    bool closed() const { return closed_; }

private:
    int fd_ = -1;
    bool ok_ = false;
    bool closed_ = false;
    std::string got_;
};

// Lets handlers wait until the test opens the gate.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    // Counts handlers that have entered wait(); the notify_all in wait() wakes waitForWaiting to
    // recount.
    int waiting = 0;
    void wait() {
        std::unique_lock lk(mu);
        ++waiting;
        cv.notify_all();
        cv.wait(lk, [this] { return open; });
    }
    bool waitForWaiting(int n) {
        std::unique_lock lk(mu);
        // Gives up after 20 seconds and returns false.
        return cv.wait_for(lk, 20s, [&] { return waiting >= n; });
    }
    // open stays true, so every later wait() returns at once.
    void release() {
        std::lock_guard lk(mu);
        open = true;
        cv.notify_all();
    }
};

// Routes: /ping answers at once, /gate blocks at the gate, /inject sets a header holding CR LF,
// /long waits on its request's context, and "/" sends the 9-byte body "page body".
class ServeTest : public ::testing::Test {
protected:
    void SetUp() override {
        router_.handle("/ping", [](const Request&, Reply& r) { jsonOut(r, Json{{"ok", true}}); });
        router_.handle("/gate", [this](const Request&, Reply& r) {
            gate_.wait();
            jsonOut(r, Json{{"ok", true}});
        });
        router_.handle("/inject", [](const Request&, Reply& r) {
            jsonOut(r, Json{{"ok", true}});
            r.setHeader("X-Name", "a\r\nX-Injected: 1");
        });
        router_.handle("/long", [this](const Request& req, Reply& r) {
            auto ctx = req.context();
            // started_ and after_ are promises that can be set only once, so each test runs /long
            // at most once.
            started_.set_value();
            // ended_ becomes true only if the context ends within 20 seconds.
            ended_ = ctx->waitFor(20s);
            after_.set_value(ctx);
            jsonOut(r, Json{{"ok", true}});
        });
        router_.handle("/", [](const Request&, Reply& r) {
            r.status = 200;
            r.setHeader("Content-Type", "text/plain");
            r.body = "page body";
        });
    }

    void start(ServerLimits limits = {}) {
        // The listener picks its port, read back with port(); serve runs on its own thread until
        // stop().
        auto l = Listener::open();
        ASSERT_TRUE(l);
        listener_ = std::move(l.value());
        port_ = listener_->port();
        thread_ = std::thread([this, limits] { serve(*listener_, router_, limits); });
    }

    void TearDown() override {
        // The gate is opened first so no handler stays blocked at /gate while the server stops and
        // its thread is joined.
        gate_.release();
        if (!listener_) return;
        listener_->stop();
        thread_.join();
    }

    // The Host header names the listener's own address and port.
    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }
    std::string get(const std::string& path, const std::string& extra = "") const {
        return "GET " + path + " HTTP/1.1\r\n" + host() + extra + "\r\n";
    }

    Router router_;
    Gate gate_;
    std::promise<void> started_;
    std::atomic<bool> ended_{false};
    std::promise<ContextPtr> after_;  // a handler's context once it is done with it
    std::unique_ptr<Listener> listener_;
    std::thread thread_;
    int port_ = 0;
};

int count(const std::string& s, std::string_view what) {
    int n = 0;
    // The search restarts one byte after each match, so overlapping matches count too.
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

TEST_F(ServeTest, KeepAlivePipeliningHeadAndTheHostCheck) {
    start();
    Conn c(port_);
    ASSERT_TRUE(c.ok());
    // Two requests at once, a HEAD, a foreign Host, then one that closes.
    c.send(get("/ping") + get("/ping") + "HEAD / HTTP/1.1\r\n" + host() + "\r\n" +
           "GET /ping HTTP/1.1\r\nHost: evil.example:" + std::to_string(port_) + "\r\n\r\n" +
           get("/", "Connection: close\r\n"));
    // Five requests go in: two /ping, the HEAD, the foreign Host, the closing GET; that gives four
    // 200s and one 403, all five with security headers.
    std::string got = c.read(10s);
    EXPECT_TRUE(c.closed());
    EXPECT_EQ(count(got, "HTTP/1.1 200 OK"), 4) << got;
    EXPECT_EQ(count(got, "HTTP/1.1 403 Forbidden"), 1) << got;
    EXPECT_EQ(count(got, "{\"ok\":true}\n"), 2) << got;
    // The HEAD reply names the length of a body it does not send; the body
    // appears once, for the last GET.
    EXPECT_EQ(count(got, "Content-Length: 9"), 2) << got;
    EXPECT_EQ(count(got, "page body"), 1) << got;
    EXPECT_EQ(count(got, "X-Frame-Options: DENY\r\n"), 5) << got;
    EXPECT_EQ(count(got, "Content-Security-Policy: "), 5) << got;
}

TEST_F(ServeTest, NoHeaderLineBreakEverReachesTheWire) {
    start();
    Conn c(port_);
    c.send(get("/inject", "Connection: close\r\n"));
    std::string got = c.read(10s);
    // The CR LF in X-Name turns the reply into a 500, and neither that header nor the injected
    // line is sent.
    EXPECT_EQ(got.rfind("HTTP/1.1 500 ", 0), 0u) << got;
    EXPECT_EQ(got.find("X-Injected"), std::string::npos) << got;
    EXPECT_EQ(got.find("X-Name"), std::string::npos) << got;
}

TEST_F(ServeTest, SlowAndIdleConnectionsAreClosed) {
    ServerLimits l;
    l.requestTimeout = 300ms;
    l.idleTimeout = 600ms;
    start(l);
    // silent sends nothing, half an unfinished header, idle one full request then nothing, trickle
    // a header that never ends.
    Conn silent(port_), half(port_), idle(port_), trickle(port_);
    half.send("GET /ping HTTP/1.1\r\n" + host());
    idle.send(get("/ping"));
    trickle.send("GET /ping HTTP/1.1\r\n");
    // A header that grows a line at a time is still cut at the time limit.
    for (int i = 0; i < 20 && !trickle.closed(); ++i) {
        trickle.send("X-Slow: 1\r\n");
        trickle.read(100ms);
    }
    EXPECT_TRUE(trickle.closed());
    silent.read(20s);
    half.read(20s);
    std::string got = idle.read(20s);
    EXPECT_TRUE(silent.closed());
    EXPECT_TRUE(half.closed());
    EXPECT_TRUE(idle.closed());
    // A read of 0 ms returns only what has already arrived: the unfinished request got no status
    // line.
    EXPECT_EQ(count(half.read(0ms), "HTTP/1.1"), 0);
    EXPECT_EQ(count(got, "HTTP/1.1 200 OK"), 1) << got;
}

TEST_F(ServeTest, AtTheCapTheLongestWaitingConnectionMakesRoom) {
    ServerLimits l;
    l.maxConnections = 3;
    start(l);
    // At the cap of 3, d's arrival closes a, which connected first and sent nothing.
    Conn a(port_), b(port_), c(port_);
    b.send("GET /ping HTTP/1.1\r\n");  // half a request; a and c send nothing
    Conn d(port_);
    d.send(get("/ping"));
    EXPECT_EQ(count(d.read(10s, "{\"ok\":true}"), "HTTP/1.1 200 OK"), 1);
    a.read(10s);
    EXPECT_TRUE(a.closed()) << "the oldest waiting connection was kept";
    // The next one pushes out b.
    Conn e(port_);
    e.send(get("/ping", "Connection: close\r\n"));
    EXPECT_EQ(count(e.read(10s), "HTTP/1.1 200 OK"), 1);
    b.read(10s);
    EXPECT_TRUE(b.closed());
}

TEST_F(ServeTest, WhenEveryConnectionIsBusyANewOneGets503) {
    ServerLimits l;
    l.maxConnections = 2;
    start(l);
    Conn a(port_), b(port_);
    a.send(get("/gate"));
    b.send(get("/gate"));
    // Both connections sit in handlers at the gate, none waits for a request, so nothing can be
    // pushed out.
    ASSERT_TRUE(gate_.waitForWaiting(2));
    Conn c(port_);
    c.send(get("/ping"));
    std::string refused = c.read(10s);
    EXPECT_EQ(refused.rfind("HTTP/1.1 503 ", 0), 0u) << refused;
    EXPECT_NE(refused.find("busy\n"), std::string::npos);
    EXPECT_TRUE(c.closed());
    gate_.release();
    EXPECT_EQ(count(a.read(10s, "{\"ok\":true}"), "HTTP/1.1 200 OK"), 1);
    EXPECT_EQ(count(b.read(10s, "{\"ok\":true}"), "HTTP/1.1 200 OK"), 1);
}

TEST_F(ServeTest, AClientThatGoesAwayEndsItsRequestsContext) {
    start();
    auto started = started_.get_future();
    Conn c(port_);
    c.send(get("/long"));
    ASSERT_EQ(started.wait_for(20s), std::future_status::ready);
    auto after = after_.get_future();
    // Closing the socket while the handler waits must cancel its context.
    c.close();
    ASSERT_EQ(after.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(ended_.load()) << "the handler waited out its time";
    EXPECT_EQ(after.get()->err(), Context::canceledText);
}

TEST_F(ServeTest, ARequestsContextEndsWithItsReplyNotBefore) {
    // Registered after SetUp but before start(), so the served router already holds this route.
    router_.handle("/quick", [this](const Request& req, Reply& r) {
        auto ctx = req.context();
        // Pipelined bytes wait in the socket meanwhile: they are no hang-up.
        ended_ = ctx->waitFor(700ms);
        after_.set_value(ctx);
        jsonOut(r, Json{{"ok", true}});
    });
    start();
    auto after = after_.get_future();
    Conn c(port_);
    c.send(get("/quick") + get("/ping"));
    std::string got;
    // Each read returns all bytes so far; up to 100 reads of 100 ms until both bodies have come.
    for (int i = 0; i < 100 && count(got, "{\"ok\":true}\n") < 2; ++i) got = c.read(100ms);
    EXPECT_EQ(count(got, "HTTP/1.1 200 OK"), 2) << got;
    EXPECT_FALSE(ended_.load()) << "pipelined bytes were taken for a hang-up";
    ASSERT_EQ(after.wait_for(10s), std::future_status::ready);
    auto ctx = after.get();
    // Up to 3000 pauses of 10 ms, about 30 seconds, for the context to end after the reply.
    for (int i = 0; i < 3000 && !ctx->done(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ctx->done()) << "the context outlived its request";
}

TEST_F(ServeTest, OversizedHeadersAndBodiesGetNoReply) {
    ServerLimits l;
    l.headerBytes = 1024;
    l.bodyBytes = 16;
    start(l);
    Conn big(port_), body(port_);
    // A 2000-byte header line is over the 1024-byte header limit; a Content-Length of 100 is over
    // the 16-byte body limit.
    big.send(get("/ping", "X-Big: " + std::string(2000, 'x') + "\r\n"));
    body.send("POST /ping HTTP/1.1\r\n" + host() + "Content-Length: 100\r\n\r\n" + std::string(100, 'x'));
    EXPECT_EQ(count(big.read(10s), "HTTP/1.1 200"), 0);
    EXPECT_EQ(count(body.read(10s), "HTTP/1.1 200"), 0);
    EXPECT_TRUE(big.closed());
    EXPECT_TRUE(body.closed());
}

}  // namespace
}  // namespace dv
