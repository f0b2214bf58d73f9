#include "engine/ytdlp_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/files.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace dv {
namespace {

TEST(YtdlpNewer, DatesWithAnOptionalBuildNumber) {
    const struct {
        const char* a;
        const char* b;
        bool newer;
    } cases[] = {
        {"2025.11.12", "2023.03.04", true},
        {"2023.03.04", "2025.11.12", false},
        {"2023.03.04", "2023.03.04", false},
        {"2023.03.04.1", "2023.03.04", true},   // a second build of the day
        {"2023.03.04", "2023.03.04.1", false},
        {"2023.03.04.10", "2023.03.04.9", true},  // numbers, not text
        {"2023.3.4", "2023.03.03", true},       // leading zeros optional
        {"2023.12.01", "2023.9.30", true},
        {" 2024.01.01\n", "2023.12.31", true},  // as a record file holds it
        {"2024.01.01", "", false},              // nothing known: never newer
        {"", "2024.01.01", false},
        {"2024.01.01", "?", false},
        {"2099.01.01", "nightly", false},
        {"2024.13.01", "2023.01.01", false},    // no month 13
        {"2024.01.01.1.1", "2023.01.01", false},
        {"2024.01", "2023.01.01", false},
        {"2024.01.01-x", "2023.01.01", false},
        {"-2024.01.01", "2023.01.01", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ytdlpNewer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(YtdlpRecord, WrittenWholeAndReadBackTrimmed) {
    std::random_device rd;
    const std::string dir = fromFsPath(fs::temp_directory_path() / ("dv-record-" + std::to_string(rd())));
    ASSERT_TRUE(makeDirs(dir));
    EXPECT_EQ(readYtdlpRecord(dir), "");  // none yet
    ASSERT_TRUE(writeYtdlpRecord(dir, "2025.11.12"));
    EXPECT_EQ(readYtdlpRecord(dir), "2025.11.12");
    EXPECT_EQ(readFile(joinPath({dir, ".ytdlp-version"})).value(), "2025.11.12\n");
    // Something far too long for a version is no record of ours.
    ASSERT_TRUE(writeFileAtomic(joinPath({dir, ".ytdlp-version"}), std::string(4096, '2'), 0644));
    EXPECT_EQ(readYtdlpRecord(dir), "");
    std::error_code ec;
    fs::remove_all(fsPath(dir), ec);
}

}  // namespace
}  // namespace dv
