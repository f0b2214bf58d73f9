/*
 * Turns an argument list into one Windows command line and parses such a line back.
 * quoteWindowsArg leaves plain arguments bare and otherwise wraps them in quotes, doubling the
 * backslashes that come before a quote or the closing quote. buildWindowsCommandLine joins the
 * program name and the quoted arguments with spaces. splitWindowsCommandLine undoes both, so
 * splitting a built line gives back the same program name and arguments.
 */
#include "platform/wincmd.h"

namespace dv {

std::string quoteWindowsArg(std::string_view arg) {
    // An empty argument is still quoted, or it would vanish between the spaces.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
    std::string out = "\"";
    for (size_t i = 0;; ++i) {
        size_t slashes = 0;
        while (i < arg.size() && arg[i] == '\\') {
            ++slashes;
            ++i;
        }
        if (i == arg.size()) {
            // Backslashes before the closing quote must be doubled.
            out.append(slashes * 2, '\\');
            break;
        }
        // Example: one backslash then a quote gives 1*2+1 = 3 backslashes and the quote, which the
        // reader turns back into one backslash and a literal quote.
        if (arg[i] == '"') {
            out.append(slashes * 2 + 1, '\\');
            out += '"';
        } else {
            // Backslashes not followed by a quote are literal and pass through unchanged.
            out.append(slashes, '\\');
            out += arg[i];
        }
    }
    out += '"';
    return out;
}

std::string buildWindowsCommandLine(const std::string& exe, const std::vector<std::string>& args) {
    // The program name is parsed by simpler rules: quotes only, no escapes.
    std::string cmd = exe.find_first_of(" \t") != std::string::npos || exe.empty() ? "\"" + exe + "\"" : exe;
    for (const auto& a : args) {
        cmd += ' ';
        cmd += quoteWindowsArg(a);
    }
    return cmd;
}

std::vector<std::string> splitWindowsCommandLine(std::string_view cmd) {
    std::vector<std::string> out;
    size_t i = 0;
    // Program name: up to the first white space, quotes group without escapes.
    {
        std::string name;
        bool quoted = false;
        for (; i < cmd.size(); ++i) {
            char c = cmd[i];
            if (c == '"') {
                quoted = !quoted;
                continue;
            }
            if (!quoted && (c == ' ' || c == '\t')) break;
            name += c;
        }
        out.push_back(name);
    }
    for (;;) {
        while (i < cmd.size() && (cmd[i] == ' ' || cmd[i] == '\t')) ++i;
        if (i >= cmd.size()) break;
        std::string arg;
        bool quoted = false;
        for (; i < cmd.size(); ++i) {
            char c = cmd[i];
            if (c == '\\') {
                size_t n = 0;
                while (i < cmd.size() && cmd[i] == '\\') {
                    ++n;
                    ++i;
                }
                // With n backslashes before a quote, n/2 backslashes are kept, and an odd n makes
                // the quote literal: three backslashes then a quote give one backslash and a
                // quote.
                if (i < cmd.size() && cmd[i] == '"') {
                    arg.append(n / 2, '\\');
                    if (n % 2 == 1) {
                        arg += '"';
                        continue;
                    }
                    --i;  // the quote is handled as a delimiter below
                    continue;
                }
                arg.append(n, '\\');
                // Steps back so that the loop's ++i lands on the first character after the
                // backslashes.
                --i;
                continue;
            }
            if (c == '"') {
                if (quoted && i + 1 < cmd.size() && cmd[i + 1] == '"') {
                    arg += '"';  // "" inside quotes is a literal quote
                    ++i;
                    continue;
                }
                quoted = !quoted;
                continue;
            }
            if (!quoted && (c == ' ' || c == '\t')) break;
            arg += c;
        }
        out.push_back(arg);
    }
    return out;
}

}  // namespace dv
