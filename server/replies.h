// The two reply forms of every handler (JSON, and a plain-text refusal), and
// what every reply gets on its way out whatever wrote it.
#pragma once
#include <string_view>

#include "platform/json.h"
#include "server/http.h"

namespace dv {

void jsonOut(Reply& r, const Json& v);
void jsonOut(Reply& r, const OrderedJson& v);
// A reply whose JSON text the handler wrote itself.
void jsonTextOut(Reply& r, std::string text);
void textError(Reply& r, int status, std::string_view message);

// The content policy of a reply that names none of its own: nothing from
// elsewhere, and never inside a frame.
inline constexpr std::string_view basePolicy =
    "default-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// True when no header name or value holds CR, LF or NUL, so that none can
// end its line early and start a header or a body of its own.
bool headersSafe(const Reply& r);

// Makes a reply ready for the wire: a reply with an unsafe header becomes a
// plain 500 in its place; then the framing, sniffing and referrer headers,
// and the base policy unless the handler set one.
void finishReply(Reply& r);

}  // namespace dv
