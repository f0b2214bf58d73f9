/*
 * Implements the access checks. It makes random hex tokens and compares them in constant time;
 * auth applies that compare to every wrapped request against the process token. It also holds the
 * Host check, a bounded queue of single-use codes kept inside a Locked wrapper, and the two
 * labelled HMAC proofs. OneTimeCodes reads the time only through its injected now function, so
 * tests can move the clock.
 */
#include "server/auth.h"

#include <random>

#include "platform/random.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "server/replies.h"

namespace dv {

std::string accessToken;

std::string newToken() {
    unsigned char b[16];
    if (!systemRandom(b, sizeof b)) {
        // No error result is possible here; the system source failing is
        // extraordinary, so fall back to the library's own entropy source
        // mixed with the clock rather than handing out a fixed token.
        std::random_device rd;
        auto t = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
        // Each byte mixes one random_device draw with the upper bits of a linear congruential step
        // seeded from the clock.
        for (auto& x : b) x = static_cast<unsigned char>(rd() ^ (t = t * 1103515245u + 12345u) >> 16);
    }
    std::string s;
    s.reserve(32);
    // 16 bytes at two hex digits each give the 32 characters that isTokenForm expects.
    for (unsigned char x : b) appendHex(s, x);
    return s;
}

bool isTokenForm(std::string_view s) {
    if (s.size() != 32) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // OR-ing every byte difference keeps the loop going to the end even after a mismatch.
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

Handler auth(Handler h) {
    return [h = std::move(h)](const Request& req, Reply& rep) {
        if (!constantTimeEqual(req.header("X-DV"), accessToken)) {
            textError(rep, 403, "forbidden");
            return;
        }
        h(req, rep);
    };
}

bool hostAllowed(std::string_view host, int port) {
    std::string p = ":";
    p += std::to_string(port);
    return host == "127.0.0.1" + p || host == "localhost" + p;
}

OneTimeCodes::OneTimeCodes(Clock::duration life, std::size_t room, std::function<Clock::time_point()> now)
    : life_(life), room_(room), now_(std::move(now)) {}

std::string OneTimeCodes::issue() {
    std::string code = newToken();
    const auto expires = now_() + life_;
    // Room is made by dropping the oldest codes first; the !q.empty() test ends the loop when
    // room_ is zero.
    codes_.with([&](std::deque<Entry>& q) {
        while (q.size() >= room_ && !q.empty()) q.pop_front();
        q.push_back({code, expires});
    });
    return code;
}

bool OneTimeCodes::redeem(std::string_view code) {
    const auto now = now_();
    return codes_.with([&](std::deque<Entry>& q) {
        bool found = false;
        for (auto it = q.begin(); it != q.end();) {
            const bool match = constantTimeEqual(it->code, code);
            if (match && now < it->expires) found = true;
            // A matching entry is erased even when it has expired, and expired entries are swept
            // on every call.
            if (match || now >= it->expires) {
                it = q.erase(it);
            } else {
                ++it;
            }
        }
        return found;
    });
}

std::string instanceProof(std::string_view token, std::string_view nonce) {
    return toHex(hmacSha256(token, "dorvala instance proof\n" + std::string(nonce)));
}

std::string handoffProof(std::string_view token, std::string_view challenge) {
    return toHex(hmacSha256(token, "dorvala hand-off proof\n" + std::string(challenge)));
}

}  // namespace dv
