// Every sentence the program shows a user, in one place, in the simple
// Egyptian Arabic the whole interface speaks. Code names the constant; the
// wording changes here and nowhere else. The page keeps its own table.
#pragma once
#include <string_view>

namespace dv::msg {

// A download folder too long for the engine on a Windows whose long-path
// policy is off (platform/long_paths.h).
inline constexpr std::string_view folderTooLong =
    "مسار المجلد ده طويل أوي على الويندوز بتاعك، والتنزيل هيفشل فيه. "
    "اختار مجلد مساره أقصر، زي مجلد على طول جوه C:\\ أو D:\\ (مثلًا C:\\دورفالا)، وبعدين نزّل تاني.";

}  // namespace dv::msg
