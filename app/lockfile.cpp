#include "app/lockfile.h"

#include <chrono>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "app/dirs.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "server/auth.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace dv {

namespace {
// A dead or stuck instance costs a later start at most this long before the hand-off is given up.
constexpr auto probeLimit = std::chrono::seconds(2);
}

std::string encodeLock(const LockInfo& l) { return encodeJson(OrderedJson{{"port", l.port}, {"token", l.token}}); }

std::optional<LockInfo> decodeLock(const std::string& text) {
    auto v = parseJson(text);
    if (!v) return std::nullopt;
    LockInfo l;
    if (!FieldDecoder().integer("port", l.port).text("token", l.token).decode(*v)) return std::nullopt;
    return l;
}

std::string lockPath() { return joinPath({dataDir, "lock.json"}); }

void writeLock(const LockInfo& l) { (void)writeFileAtomic(lockPath(), encodeLock(l), 0600); }

void removeLock() {
    // Only the instance that lock.json names removes it: never another's.
    auto text = readRegularFile(lockPath(), 64 * 1024);
    if (!text) return;
    auto lock = decodeLock(text.value());
    // With no token of our own nothing can match, so another instance's file is left in place.
    if (lock && !accessToken.empty() && constantTimeEqual(lock->token, accessToken)) (void)removeFile(lockPath());
}

namespace {

// One request and its reply on an open stream, before the stream's deadline.
std::optional<OrderedJson> exchange(asio::io_context& ioc, beast::tcp_stream& stream, beast::flat_buffer& buf,
                                    std::int64_t port, const char* path, const Json& body) {
    http::request<http::string_body> req{http::verb::post, path, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.set(http::field::content_type, "application/json");
    req.keep_alive(true);
    req.body() = encodeJson(body);
    req.prepare_payload();
    http::response_parser<http::string_body> res;
    res.body_limit(64 * 1024);
    bool ok = false;
    // The read starts only after the write succeeds, so ok stays false on any failure, including
    // the deadline expiring.
    http::async_write(stream, req, [&](beast::error_code ec, std::size_t) {
        if (ec) return;
        http::async_read(stream, buf, res, [&](beast::error_code ec2, std::size_t) { ok = !ec2; });
    });
    // The io_context ran out of work after the connect or the previous exchange; restart lets run
    // process this one.
    ioc.restart();
    ioc.run();
    // Any status but 200, or a body that does not parse as JSON, counts as no answer.
    if (!ok || res.get().result_int() != 200) return std::nullopt;
    return parseJson(res.get().body());
}

}  // namespace

std::optional<HandOffReply> handOffCode(std::int64_t port, const std::string& token) {
    // A port outside 1 to 65535 or an empty token means there is nothing to probe, and no
    // connection is tried.
    if (port <= 0 || port > 65535 || token.empty()) return std::nullopt;
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    beast::flat_buffer buf;
    // One limit for connect, both requests and both replies together.
    stream.expires_after(probeLimit);

    bool connected = false;
    asio::ip::tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
    stream.async_connect(ep, [&](beast::error_code ec) { connected = !ec; });
    ioc.run();
    if (!connected) return std::nullopt;

    // A fresh nonce per probe keeps a proof recorded from an earlier exchange from being replayed.
    const std::string nonce = newToken();
    auto hello = exchange(ioc, stream, buf, port, "/api/hello", Json{{"nonce", nonce}});
    std::string proof, challenge;
    if (!hello || !FieldDecoder().text("proof", proof).text("challenge", challenge).decode(*hello)) return std::nullopt;
    // The challenge must have token form before it is answered with handoffProof.
    if (!constantTimeEqual(proof, instanceProof(token, nonce)) || !isTokenForm(challenge)) return std::nullopt;

    auto handoff = exchange(ioc, stream, buf, port, "/api/handoff", Json{{"challenge", challenge}, {"proof", handoffProof(token, challenge)}});
    HandOffReply out;
    // A page member that is not a JSON boolean makes this decoder return false, which fails the
    // decode.
    auto page = [&out](const OrderedJson& v) {
        if (!v.is_boolean()) return false;
        out.pageOpen = v.get<bool>();
        return true;
    };
    // A code that is not in token form is refused just like a missing one.
    if (!handoff || !FieldDecoder().text("code", out.code).custom("page", page).decode(*handoff) ||
        !isTokenForm(out.code))
        return std::nullopt;
    return out;
}

}  // namespace dv
