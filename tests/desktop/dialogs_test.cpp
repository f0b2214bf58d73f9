// The folder dialog on Linux: zenity where it is found, else kdialog, else
// nothing. Shell scripts stand in for both (the real ones need a desktop
// session, which tests do not have); they record their arguments and answer
// as the real ones do: the chosen folder and status 0, or status 1 when the
// dialog is cancelled.
#include "desktop/dialogs.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace dv {
namespace {

namespace fs = std::filesystem;

TEST(FolderDialog, ZenityFirstThenKdialog) {
    const std::string title = "اختار المجلد اللي هتنزل فيه";
    struct Case {
        const char* what;
        std::string zenity, kdialog, start;
        std::optional<std::vector<std::string>> want;  // program, then its arguments
    };
    const Case cases[] = {
        {"zenity, inside the folder", "/usr/bin/zenity", "/usr/bin/kdialog", "/home/u/تنزيلات",
         std::vector<std::string>{"/usr/bin/zenity", "--file-selection", "--directory", "--title=" + title,
                                  "--filename=/home/u/تنزيلات/"}},
        {"zenity, no start", "/usr/bin/zenity", "", "",
         std::vector<std::string>{"/usr/bin/zenity", "--file-selection", "--directory", "--title=" + title}},
        {"kdialog when zenity is missing", "", "/usr/bin/kdialog", "/home/u/a b",
         std::vector<std::string>{"/usr/bin/kdialog", "--title", title, "--getexistingdirectory", "/home/u/a b"}},
        {"neither", "", "", "/home/u", std::nullopt},
    };
    for (const auto& c : cases) {
        auto spec = desktopFolderDialog(c.zenity, c.kdialog, c.start);
        if (!c.want) {
            EXPECT_FALSE(spec) << c.what;
            continue;
        }
        ASSERT_TRUE(spec) << c.what;
        std::vector<std::string> got = {spec->exe};
        got.insert(got.end(), spec->args.begin(), spec->args.end());
        EXPECT_EQ(got, *c.want) << c.what;
        EXPECT_EQ(spec->out, Stdio::Pipe) << c.what;
    }
}

class PickFolder : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("dv-pick-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "downloads" / "قديم");
        for (const char* v : {"PATH", "DISPLAY", "WAYLAND_DISPLAY"}) {
            const char* old = std::getenv(v);
            saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
        }
        ::setenv("PATH", (root_ / "bin").c_str(), 1);
        ::setenv("DISPLAY", ":99", 1);
        ::unsetenv("WAYLAND_DISPLAY");
    }
    void TearDown() override {
        for (const auto& [k, v] : saved_) {
            if (v) ::setenv(k.c_str(), v->c_str(), 1);
            else ::unsetenv(k.c_str());
        }
        fs::remove_all(root_);
    }
    // A stand-in dialog: records its arguments, one per line, and answers.
    void dialog(const std::string& name, const std::string& answer, int status) {
        const fs::path p = root_ / "bin" / name;
        std::ofstream(p) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (root_ / name).string()
                         << ".args'\nprintf '%s\\n' '" << answer << "'\nexit " << status << "\n";
        fs::permissions(p, fs::perms::owner_all);
    }
    std::string argsOf(const std::string& name) {
        std::ifstream in(root_ / (name + ".args"));
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    fs::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(PickFolder, TheChosenFolderComesBack) {
    dialog("zenity", "/media/دفعة 1", 0);
    dialog("kdialog", "/not/this", 0);
    EXPECT_EQ(pickFolder((root_ / "downloads" / "قديم").string()), "/media/دفعة 1");
    // It opens inside the current folder; kdialog is not asked.
    EXPECT_NE(argsOf("zenity").find("--filename=" + (root_ / "downloads" / "قديم").string() + "/\n"),
              std::string::npos)
        << argsOf("zenity");
    EXPECT_EQ(argsOf("kdialog"), "");
}

TEST_F(PickFolder, AFolderNotMadeYetOpensAtItsNearestParent) {
    dialog("kdialog", "/media/x", 0);
    EXPECT_EQ(pickFolder((root_ / "downloads" / "دورفالا" / "لسه").string()), "/media/x");
    const std::string args = argsOf("kdialog");
    EXPECT_NE(args.find("--getexistingdirectory\n" + (root_ / "downloads").string() + "\n"), std::string::npos) << args;
}

TEST_F(PickFolder, CancelledOrNoDialogOrNoDesktopGivesNothing) {
    EXPECT_EQ(pickFolder("/home/u"), "");  // no dialog program at all
    dialog("zenity", "/media/x", 1);       // cancelled
    EXPECT_EQ(pickFolder("/home/u"), "");
    dialog("zenity", "/media/x", 0);
    fs::remove(root_ / "zenity.args");
    ::unsetenv("DISPLAY");  // no desktop to show it on
    EXPECT_EQ(pickFolder("/home/u"), "");
    EXPECT_EQ(argsOf("zenity"), "");  // not even started
}

}  // namespace
}  // namespace dv
