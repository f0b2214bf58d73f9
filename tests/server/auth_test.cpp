/*
 * Tests the one-time code store, the keyed hand-off proofs and the token format check. A fake
 * clock is handed to OneTimeCodes so that expiry is driven by moving a time point by hand instead
 * of by sleeping. Each proof is recomputed here as the hex of an HMAC-SHA256 keyed by the token
 * over a labelled message and nonce.
 */
#include "server/auth.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/sha256.h"

namespace dv {
namespace {

// The returned lambda captures this, so the FakeClock must outlive the OneTimeCodes holding it;
// moving t moves time for every later issue and redeem.
struct FakeClock {
    OneTimeCodes::Clock::time_point t{};
    std::function<OneTimeCodes::Clock::time_point()> fn() {
        return [this] { return t; };
    }
};

TEST(OneTimeCodes, EachCodeOpensOnceWithinItsLife) {
    FakeClock clock;
    OneTimeCodes codes(std::chrono::seconds(60), 4, clock.fn());
    const std::string a = codes.issue(), b = codes.issue();
    EXPECT_TRUE(isTokenForm(a));
    EXPECT_NE(a, b);
    EXPECT_TRUE(codes.redeem(a));
    EXPECT_FALSE(codes.redeem(a)) << "spent";
    // The empty view, a one-letter string and a 31-character prefix of b are all refused.
    for (std::string_view other : {std::string_view(), std::string_view("x"), std::string_view(b).substr(0, 31)})
        EXPECT_FALSE(codes.redeem(other)) << other;
    // A wrong guess does not spend another code.
    clock.t += std::chrono::seconds(59);
    EXPECT_TRUE(codes.redeem(b));

    const std::string late = codes.issue();
    // late was issued at 59 seconds; at 119 seconds it is exactly 60 seconds old, which already
    // counts as expired.
    clock.t += std::chrono::seconds(60);
    EXPECT_FALSE(codes.redeem(late)) << "expired";
}

TEST(OneTimeCodes, ANewCodeBeyondTheRoomPushesOutTheOldest) {
    FakeClock clock;
    OneTimeCodes codes(std::chrono::seconds(60), 3, clock.fn());
    std::vector<std::string> issued;
    // With room for 3, the five issues push out the first two: issued[0] and issued[1] fail,
    // issued[2] to issued[4] still redeem.
    for (int i = 0; i < 5; ++i) issued.push_back(codes.issue());
    EXPECT_EQ(std::set<std::string>(issued.begin(), issued.end()).size(), 5u);
    EXPECT_FALSE(codes.redeem(issued[0]));
    EXPECT_FALSE(codes.redeem(issued[1]));
    for (int i = 2; i < 5; ++i) EXPECT_TRUE(codes.redeem(issued[static_cast<size_t>(i)])) << i;
}

TEST(HandOffProofs, KeyedByTheTokenAndNeverInterchangeable) {
    const std::string token = "0123456789abcdef0123456789abcdef", nonce = "ffeeddccbbaa99887766554433221100";
    const std::string inst = instanceProof(token, nonce);
    EXPECT_EQ(inst, toHex(hmacSha256(token, "dorvala instance proof\n" + nonce)));
    EXPECT_EQ(handoffProof(token, nonce), toHex(hmacSha256(token, "dorvala hand-off proof\n" + nonce)));
    EXPECT_NE(inst, handoffProof(token, nonce));
    EXPECT_NE(inst, instanceProof("1123456789abcdef0123456789abcdef", nonce));
    EXPECT_NE(inst, instanceProof(token, "ffeeddccbbaa99887766554433221101"));
    EXPECT_EQ(inst.find(token), std::string::npos);
}

TEST(TokenForm, ThirtyTwoLowerCaseHexDigits) {
    EXPECT_TRUE(isTokenForm(newToken()));
    // Each string fails for one reason: empty, 31 digits, 33 digits, upper-case hex, and a non-hex
    // last letter.
    for (const char* s : {"", "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0",
                          "0123456789ABCDEF0123456789abcdef", "0123456789abcdef0123456789abcdeg"})
        EXPECT_FALSE(isTokenForm(s)) << s;
}

}  // namespace
}  // namespace dv
