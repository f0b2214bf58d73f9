// Every sentence the program shows a user, in one place, in the simple
// Egyptian Arabic the whole interface speaks. Code names the constant; the
// wording changes here and nowhere else. The page keeps its own table.
#pragma once
#include <string_view>

namespace dv::msg {

}  // namespace dv::msg
