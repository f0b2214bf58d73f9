// Every sentence the program shows a user, in one place, in the simple
// Egyptian Arabic the whole interface speaks. Code names the constant; the
// wording changes here and nowhere else. The page keeps its own table.
#pragma once
#include <string_view>

namespace dv::msg {

// The folder dialog's title.
inline constexpr std::string_view chooseFolderTitle = "اختار المجلد اللي هتنزل فيه";
// "Open the file" and "show in folder" when the system could not do it.
inline constexpr std::string_view cannotOpenFile = "مقدرتش أفتح الملف. جرّب تفتحه من المجلد بتاعه.";
inline constexpr std::string_view cannotOpenFolder = "مقدرتش أفتح المجلد.";
// A second start on a machine whose page sits in a tab of the default
// browser, which is still open: no second tab, only this.
inline constexpr std::string_view openInBrowser = "دورفالا مفتوح في المتصفح";

}  // namespace dv::msg
