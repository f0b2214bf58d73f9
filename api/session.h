// The ways into the API besides the token itself. The token is never in a
// reply that a request without it can read; instead:
//
// - "/api/hello": a starting copy of the program sends a fresh nonce; the
//   reply proves that this instance knows the token in lock.json
//   (instanceProof) and carries a fresh challenge, kept with the connection
//   it was asked on. Nothing secret is sent.
// - "/api/handoff": the starting copy answers the challenge (handoffProof)
//   on the same connection and gets a one-time code for a new window on
//   this instance. Counts as a ping, like the page's own.
// - "/api/session": the page, opened at "#c=CODE", spends the code once for
//   the token.
//
// None of them is for another web page: each refuses a request whose Origin
// is not this program's own.
#pragma once
#include <chrono>

#include "server/auth.h"
#include "server/http.h"

namespace dv {

namespace session {
// Long enough for a browser's cold start, short for a code that sits in a
// command line.
constexpr auto codeLife = std::chrono::seconds(60);
constexpr auto challengeLife = std::chrono::seconds(10);
constexpr std::size_t outstanding = 32;
}  // namespace session

// The codes for new windows, shared by start-up and "/api/handoff".
OneTimeCodes& windowCodes();

Handler helloHandler();
Handler handoffHandler();
Handler sessionHandler();

}  // namespace dv
