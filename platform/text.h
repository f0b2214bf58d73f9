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

// Equal but for the letter case of A-Z.
bool equalFoldAscii(std::string_view a, std::string_view b);

// A web link as the engine may be given one: it begins with "http://" or
// "https://" exactly, so it can never be read as an option.
bool isWebLink(std::string_view s);

// Text fit to show and store: invalid UTF-8, control characters and the
// bidirectional formatting characters (which can make "gnp.exe" read as
// "exe.png") are dropped, and it is cut at a character boundary to at most
// maxBytes.
std::string plainText(std::string_view s, size_t maxBytes);

// The two lower-case hexadecimal digits of a byte, appended to out.
void appendHex(std::string& out, unsigned char byte);
// The value of one hexadecimal digit of either case, or -1.
int hexValue(char c);

}  // namespace dv
