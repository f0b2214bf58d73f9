#include "server/auth.h"

#include <chrono>
#include <random>

#include "platform/random.h"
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
        for (auto& x : b) x = static_cast<unsigned char>(rd() ^ (t = t * 1103515245u + 12345u) >> 16);
    }
    std::string s;
    s.reserve(32);
    for (unsigned char x : b) appendHex(s, x);
    return s;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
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

}  // namespace dv
