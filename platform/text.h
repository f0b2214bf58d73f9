// UTF-8 <-> UTF-16 at the Windows API boundary, and small text helpers.
#pragma once
#include <string>
#include <string_view>

namespace dv {

std::wstring widen(std::string_view utf8);     // Windows only: UTF-8 -> UTF-16
std::string narrow(std::wstring_view utf16);   // Windows only: UTF-16 -> UTF-8

// Trims ASCII and Unicode white space (as UTF-8) from both ends.
std::string trimSpace(std::string_view s);

bool startsWith(std::string_view s, std::string_view prefix);

}  // namespace dv
