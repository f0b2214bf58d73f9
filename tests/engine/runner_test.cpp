/*
 * Checks that helpListsOption finds an option in help text only as a whole word, never as part of
 * a longer one, and never for an empty name or empty text.
 */
#include "engine/runner.h"

#include <gtest/gtest.h>

namespace dv {
namespace {

TEST(HelpListsOption, WholeOptionsOnly) {
    const char* help =
        "Usage: yt-dlp [OPTIONS] URL [URL...]\n\n"
        "General Options:\n"
        "    --ignore-config                 Don't load any more configuration files\n"
        "    --no-plugin-dirs                Clear plugin directories to search\n"
        "    --plugin-dirs PATH              Path to an additional directory\n"
        "    -P, --paths [TYPES:]PATH        The paths where the files should be downloaded\n";
    EXPECT_TRUE(helpListsOption(help, "--no-plugin-dirs"));
    EXPECT_TRUE(helpListsOption(help, "--plugin-dirs"));
    EXPECT_TRUE(helpListsOption(help, "--paths"));
    // A short alias also counts, since "-P" is followed by a comma rather than a letter.
    EXPECT_TRUE(helpListsOption(help, "-P"));
    EXPECT_FALSE(helpListsOption(help, "--no-plugin"));  // only the start of a longer option
    EXPECT_FALSE(helpListsOption(help, "--ignore"));
    // A name that no line lists is not found, even though its parts appear.
    EXPECT_FALSE(helpListsOption(help, "--no-config"));
    EXPECT_FALSE(helpListsOption(help, ""));
    EXPECT_FALSE(helpListsOption("", "--no-plugin-dirs"));
    // Glued to other letters it is another word.
    EXPECT_FALSE(helpListsOption("    --no-plugin-dirs-x  x\n    x--no-plugin-dirs\n", "--no-plugin-dirs"));
    // The start and end of the text also bound a word.
    EXPECT_TRUE(helpListsOption("--no-plugin-dirs", "--no-plugin-dirs"));
    // A comma before the name, or "=" after it, also ends the word.
    EXPECT_TRUE(helpListsOption("x, --no-plugin-dirs=", "--no-plugin-dirs"));
}

}  // namespace
}  // namespace dv
