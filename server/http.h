// The request and reply records that handlers see, independent of the HTTP
// library underneath.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/context.h"

namespace dv {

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
