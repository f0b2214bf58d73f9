#include "app/watchdog.h"

#include <gtest/gtest.h>

namespace dv {
namespace {

using namespace std::chrono_literals;

// The test-build switch DV_TEST_WATCHDOG_SECOND_MS: a value that is not a
// whole number of milliseconds from 1 to 1000 must leave the real limits
// (a 0 would make the watchdog spin and end the program at once).
TEST(Watchdog, ScaledLimits) {
    struct Case {
        const char* value;
        std::chrono::milliseconds tick, grace, silence;
    };
    const Case cases[] = {
        {"50", 150ms, 4500ms, 12000ms},
        {"1", 3ms, 90ms, 240ms},
        {"1000", 3s, 90s, 240s},
        {"", 3s, 90s, 240s},
        {"0", 3s, 90s, 240s},
        {"-5", 3s, 90s, 240s},
        {"1001", 3s, 90s, 240s},
        {"50ms", 3s, 90s, 240s},
        {" 50", 3s, 90s, 240s},
        {"99999999999999999999", 3s, 90s, 240s},
    };
    for (const auto& c : cases) {
        auto l = watchdog::scaledLimits(c.value);
        EXPECT_EQ(l.tick, c.tick) << c.value;
        EXPECT_EQ(l.firstPingGrace, c.grace) << c.value;
        EXPECT_EQ(l.pingSilence, c.silence) << c.value;
    }
    // The decision follows the limits it is given.
    auto fast = watchdog::scaledLimits("50");
    EXPECT_FALSE(idleShouldEnd(false, false, 4500ms, 0ms, fast));
    EXPECT_TRUE(idleShouldEnd(false, false, 4501ms, 0ms, fast));
    EXPECT_TRUE(idleShouldEnd(false, true, 100s, 12001ms, fast));
    EXPECT_FALSE(idleShouldEnd(true, true, 100s, 100s, fast));
}

TEST(Watchdog, DecisionOnAFakeClock) {
    struct Case {
        bool active, pinged;
        std::chrono::seconds sinceStart, sincePing;
        bool end;
    };
    const Case cases[] = {
        {false, false, 90s, 90s, false},    // the limit itself is not "more than"
        {false, false, 91s, 91s, true},
        {false, true, 1000s, 240s, false},
        {false, true, 1000s, 241s, true},
        {false, true, 91s, 10s, false},     // once pinged, the start no longer matters
        {true, false, 1000s, 1000s, false}, // an active job holds it back
        {true, true, 1000s, 1000s, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(idleShouldEnd(c.active, c.pinged, c.sinceStart, c.sincePing), c.end)
            << c.active << c.pinged << c.sinceStart.count() << " " << c.sincePing.count();
}

// The end of the last download shows a notification only when no window
// saw it: none ever pinged, or the last ping came before the end and none
// came for more than pageIdle (20 s) after it.
TEST(Watchdog, EndOfDownloadsUnseen) {
    struct Case {
        bool pinged;
        std::chrono::seconds lastPing, endedAt, now;  // on one clock
        bool unseen;
    };
    const Case cases[] = {
        {false, 0s, 100s, 100s, true},    // no page ever opened
        {true, 90s, 100s, 105s, false},   // pinged 15 s ago: the window may still be open
        {true, 90s, 100s, 110s, false},   // 20 s is not "more than"
        {true, 90s, 100s, 111s, true},    // closed before the end
        {true, 101s, 100s, 200s, false},  // a page pinged after the end: it showed it
        {true, 100s, 100s, 200s, false},
        {true, 10s, 100s, 100s, true},    // closed long before the end
    };
    const auto t0 = watchdog::Clock::time_point{};
    for (const auto& c : cases)
        EXPECT_EQ(endedUnseen(c.pinged, t0 + c.lastPing, t0 + c.endedAt, t0 + c.now), c.unseen)
            << c.pinged << " " << c.lastPing.count() << " " << c.endedAt.count() << " " << c.now.count();
}

}  // namespace
}  // namespace dv
