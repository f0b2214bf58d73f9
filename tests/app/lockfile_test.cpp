/*
 * Checks the lock record's JSON form: encoding writes port then token, and decoding ignores extra
 * keys and key order.
 */
#include "app/lockfile.h"

#include <gtest/gtest.h>

namespace dv {
namespace {

TEST(Lock, Form) {
    EXPECT_EQ(encodeLock({4321, "abc"}), R"({"port":4321,"token":"abc"})");
    auto l = decodeLock(R"({"token":"t","extra":[1],"port":99})");
    ASSERT_TRUE(l);
    EXPECT_EQ(l->port, 99);
    EXPECT_EQ(l->token, "t");
    // An empty object still decodes, with port left at zero.
    auto empty = decodeLock("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->port, 0);
    // Text that is not JSON, or a port given as a string or a fraction, refuses the whole record.
    for (const char* bad : {"", "garbage", R"({"port":"1"})", R"({"port":1.5})"}) EXPECT_FALSE(decodeLock(bad)) << bad;
}

}  // namespace
}  // namespace dv
