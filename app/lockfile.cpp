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

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace dv {

namespace {
constexpr auto probeLimit = std::chrono::seconds(2);
}

std::string encodeLock(const lockInfo& l) { return encodeJson(OrderedJson{{"port", l.Port}, {"token", l.Token}}); }

std::optional<lockInfo> decodeLock(const std::string& text) {
    auto v = parseJson(text);
    if (!v) return std::nullopt;
    lockInfo l;
    if (!FieldDecoder().integer("port", l.Port).text("token", l.Token).decode(*v)) return std::nullopt;
    return l;
}

std::string lockPath() { return joinPath({dataDir, "lock.json"}); }

void writeLock(const lockInfo& l) { (void)writeFileAtomic(lockPath(), encodeLock(l), 0600); }

void removeLock() { (void)removeFile(lockPath()); }

int probeInstance(std::int64_t port, const std::string& token) {
    if (port <= 0 || port > 65535) return -1;
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    beast::flat_buffer buf;
    http::request<http::empty_body> req{http::verb::get, "/api/ping", 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.set("X-DV", token);
    http::response<http::string_body> res;
    int status = -1;

    asio::ip::tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
    stream.expires_after(probeLimit);  // one limit for connect, send and reply together
    stream.async_connect(ep, [&](beast::error_code ec) {
        if (ec) return;
        http::async_write(stream, req, [&](beast::error_code ec2, std::size_t) {
            if (ec2) return;
            http::async_read(stream, buf, res, [&](beast::error_code ec3, std::size_t) {
                if (!ec3) status = static_cast<int>(res.result_int());
            });
        });
    });
    ioc.run_for(probeLimit + std::chrono::milliseconds(100));
    return status;
}

}  // namespace dv
