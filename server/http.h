// The request and reply records that handlers see, independent of the HTTP
// library underneath.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/context.h"

namespace dv {

// One short-lived secret that a handler keeps for the next request on the
// same connection (the hand-off's challenge): bound to its connection, it
// goes with it, and requests on other connections can neither see nor push
// it out.
struct ConnectionSecret {
    std::mutex mu;
    std::string value;
    std::chrono::steady_clock::time_point expires;
};

struct Request {
    std::string method;
    std::string target;   // as sent: path and query
    std::string path;     // decoded path, without the query
    std::string rawQuery;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // First value of a header, matched without regard to case; empty when missing.
    std::string header(std::string_view name) const;
    // First value of a query parameter, decoded; empty when missing.
    std::string query(std::string_view name) const;

    // The connection's own secret; null outside a server (tests of handlers).
    std::shared_ptr<ConnectionSecret> connectionSecret;

    // A context that ends when the client goes away; made on first use.
    std::function<ContextPtr()> contextSource;
    ContextPtr context() const { return contextSource ? contextSource() : Context::background(); }
};

struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    void setHeader(std::string name, std::string value);
    std::string header(std::string_view name) const;
};

using Handler = std::function<void(const Request&, Reply&)>;

// Decodes %XX escapes (and, for query values, "+" as a space).
std::string percentDecode(std::string_view s, bool plusIsSpace);

}  // namespace dv
