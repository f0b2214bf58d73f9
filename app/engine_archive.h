// The zip archive with the engine programs, part of the program image.
#pragma once
#include <string_view>

namespace dv {

std::string_view engineArchive();

}  // namespace dv
