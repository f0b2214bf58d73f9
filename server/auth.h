// Access checks: the Host header (against DNS rebinding, a foreign page must
// not reach the program through a name it controls), the per-process token
// on every API route, and the single-use codes and proofs by which a new
// window and a second start get in without the token ever being served to
// whoever asks.
#pragma once
#include <chrono>
#include <deque>
#include <functional>
#include <string>

#include "platform/locked.h"
#include "server/http.h"

namespace dv {

// The access token of this process: set once before the server starts.
extern std::string accessToken;

// 32 lower-case hexadecimal characters from 16 fresh random bytes.
std::string newToken();

// True for text of newToken's form.
bool isTokenForm(std::string_view s);

// Compares without an early exit, so the time taken tells nothing of the token.
bool constantTimeEqual(std::string_view a, std::string_view b);

// Wraps an API handler: it runs only when "X-DV" equals the access token.
Handler auth(Handler h);

// True when the Host header names this listener by loopback address or name.
bool hostAllowed(std::string_view host, int port);

// Single-use secrets with a short life. At most `room` are outstanding; one
// more pushes out the oldest.
class OneTimeCodes {
public:
    using Clock = std::chrono::steady_clock;
    OneTimeCodes(Clock::duration life, std::size_t room, std::function<Clock::time_point()> now = Clock::now);
    // A fresh code in newToken's form.
    std::string issue();
    // True once for an issued code within its life; the code is spent either way.
    bool redeem(std::string_view code);

private:
    struct Entry {
        std::string code;
        Clock::time_point expires;
    };
    const Clock::duration life_;
    const std::size_t room_;
    const std::function<Clock::time_point()> now_;
    Locked<std::deque<Entry>> codes_;
};

// The hand-off's proofs: HMAC-SHA256 under the token, in hex, of the other
// side's fresh nonce behind a label of each side's own, so that a proof of
// one kind never serves as the other.
std::string instanceProof(std::string_view token, std::string_view nonce);
std::string handoffProof(std::string_view token, std::string_view challenge);

}  // namespace dv
