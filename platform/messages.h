// Every sentence the program shows a user, in one place, in the simple
// Egyptian Arabic the whole interface speaks. Code names the constant; the
// wording changes here and nowhere else. The page keeps its own table.
#pragma once
#include <string_view>

namespace dv::msg {

// Start-up: a folder of the program's own that cannot be used safely. The
// folder's path follows on the next line.
inline constexpr std::string_view privateDirForeign =
    "المجلد ده بتاع مستخدم تاني على الجهاز، وعشان أمانك مش هشتغل منه. امسحه أو غيّر صاحبه وافتحني تاني:";
inline constexpr std::string_view privateDirFailed = "مقدرتش أعمل المجلد اللي بحفظ فيه حاجاتي:";

}  // namespace dv::msg
