// Access checks: the Host header (against DNS rebinding, a foreign page must
// not reach the token-bearing page through a name it controls) and the
// per-process token on every API route.
#pragma once
#include <string>

#include "server/http.h"

namespace dv {

// The access token of this process: set once before the server starts.
extern std::string accessToken;

// 32 lower-case hexadecimal characters from 16 fresh random bytes.
std::string newToken();

// Compares without an early exit, so the time taken tells nothing of the token.
bool constantTimeEqual(std::string_view a, std::string_view b);

// Wraps an API handler: it runs only when "X-DV" equals the access token.
Handler auth(Handler h);

// True when the Host header names this listener by loopback address or name.
bool hostAllowed(std::string_view host, int port);

}  // namespace dv
