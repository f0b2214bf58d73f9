/*
 * Tests the Windows download-folder check. A folder longer in UTF-16 units than
 * engineShortPathLimit minus engineRoomBelowFolder is refused with msg::folderTooLong unless the
 * long-path policy reads non-zero. The policy comes through a LongPathPolicyReader callback,
 * replaced here by fixed or counting lambdas.
 */
#include "platform/long_paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/messages.h"

namespace dv {
namespace {

// A folder of exactly n UTF-16 units: "C:\" and Arabic letters (two bytes
// of UTF-8 each, one unit each), so that bytes are not counted for units.
std::string folderOf(size_t n) {
    std::string s = "C:\\";
    // Starts at 3 because "C:\" already holds three units, so the string has exactly n units.
    for (size_t i = 3; i < n; ++i) s += "م";
    return s;
}

LongPathPolicyReader policy(std::optional<std::uint32_t> v) {
    return [v] { return v; };
}

// An unreadable value (nullopt) and a null reader both count as off.
TEST(LongPaths, PolicyIsOnForAnyNonZeroValue) {
    EXPECT_FALSE(longPathPolicyOn(policy(std::nullopt)));
    EXPECT_FALSE(longPathPolicyOn(policy(0)));
    EXPECT_TRUE(longPathPolicyOn(policy(1)));
    EXPECT_TRUE(longPathPolicyOn(policy(2)));
    EXPECT_FALSE(longPathPolicyOn(nullptr));
}

TEST(LongPaths, RefusalOnlyWhereTheEngineCannotWork) {
    // longest is the largest unit count accepted with the policy off. One unit more is refused
    // unless the policy is on.
    const size_t longest = engineShortPathLimit - engineRoomBelowFolder;
    struct Row {
        const char* what;
        bool windows;
        std::string folder;
        std::optional<std::uint32_t> policy;
        bool refused;
    };
    const Row rows[] = {
        {"short folder, policy off", true, "C:\\Users\\أحمد\\Downloads\\دورفالا", 0, false},
        {"the longest that fits, policy off", true, folderOf(longest), 0, false},
        {"one unit more, policy off", true, folderOf(longest + 1), 0, true},
        {"one unit more, policy unset", true, folderOf(longest + 1), std::nullopt, true},
        {"one unit more, policy on", true, folderOf(longest + 1), 1, false},
        {"300 units, policy on", true, folderOf(300), 1, false},
        {"a trailing separator is not counted", true, folderOf(longest) + "\\", 0, false},
        {"not Windows: no limit", false, "/home/x/" + std::string(400, 'a'), 0, false},
    };
    for (const Row& row : rows) {
        auto got = downloadFolderRefusalFor(row.windows, row.folder, policy(row.policy));
        EXPECT_EQ(got.has_value(), row.refused) << row.what;
        if (got) {
            EXPECT_EQ(*got, msg::folderTooLong) << row.what;
        }
    }
}

// The policy is read only when the folder is past the limit, so a short folder never calls the
// reader.
TEST(LongPaths, PolicyIsReadOnlyForAFolderThatNeedsIt) {
    int reads = 0;
    LongPathPolicyReader counting = [&]() -> std::optional<std::uint32_t> {
        ++reads;
        return 0;
    };
    EXPECT_FALSE(downloadFolderRefusalFor(true, "C:\\x", counting));
    EXPECT_EQ(reads, 0);
    EXPECT_TRUE(downloadFolderRefusalFor(true, folderOf(250), counting));
    EXPECT_EQ(reads, 1);
}

TEST(LongPaths, FourByteLettersCountTwice) {
    // 🎬 is two UTF-16 units: half as many of them fill the folder.
    std::string folder = "C:\\";
    while (folder.size() < 3 + 4 * ((engineShortPathLimit - engineRoomBelowFolder - 3) / 2 + 1)) folder += "🎬";
    // The loop stops at (room after "C:\")/2 + 1 emoji, each four bytes and two units, so the
    // folder has at least longest + 1 units and is refused.
    EXPECT_TRUE(downloadFolderRefusalFor(true, folder, policy(0)));
}

}  // namespace
}  // namespace dv
