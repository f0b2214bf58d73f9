// Every sentence the program shows a user, in one place, in the simple
// Egyptian Arabic the whole interface speaks. Code names the constant; the
// wording changes here and nowhere else. The page keeps its own table.
#pragma once
#include <string_view>

namespace dv::msg {

// The page's «افتح الملف» / «افتح مكانه» on a file that is gone.
inline constexpr std::string_view fileMoved = "الملف مبقاش موجود مكانه: اتنقل أو اتمسح.";
// «افتح مجلد التحميلات» when the folder is gone or cannot be opened.
inline constexpr std::string_view folderMissing = "مجلد التحميلات مبقاش موجود. اختار مجلد تاني.";
inline constexpr std::string_view folderNotOpened = "مقدرتش أفتح مجلد التحميلات.";

}  // namespace dv::msg
