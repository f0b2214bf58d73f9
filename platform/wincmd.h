// Building a Windows command line from an argument list so that the child's
// CommandLineToArgvW / C runtime reads back exactly the same arguments.
// Pure text work, compiled on every platform so that it can be tested anywhere.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace dv {

std::string quoteWindowsArg(std::string_view arg);
std::string buildWindowsCommandLine(const std::string& exe, const std::vector<std::string>& args);

// The reverse, by the C runtime's rules: used by tests to prove the round trip.
std::vector<std::string> splitWindowsCommandLine(std::string_view cmd);

}  // namespace dv
