#include "api/ping.h"

#include <gtest/gtest.h>

namespace dv {
namespace {

using namespace std::chrono_literals;

// A page counts as open while its pings keep coming, even at the one a
// minute of a tab in the background; a hand-off's own mark never counts.
TEST(Ping, PageAlive) {
    const auto now = std::chrono::steady_clock::now();
    struct Case {
        bool pagePinged;
        std::chrono::seconds ago;
        bool want;
    };
    const Case cases[] = {
        {false, 0s, false}, {true, 0s, true}, {true, 61s, true}, {true, 90s, true}, {true, 91s, false},
    };
    for (const auto& c : cases) {
        PingClock clock;
        clock.lastPing = now;  // a hand-off just now
        clock.pinged = true;
        clock.pagePinged = c.pagePinged;
        clock.lastPagePing = now - c.ago;
        EXPECT_EQ(pageAlive(clock, now), c.want) << c.pagePinged << " " << c.ago.count();
    }
}

}  // namespace
}  // namespace dv
