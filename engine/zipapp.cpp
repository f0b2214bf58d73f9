/*
 * Tells a Python zip application from any other engine file and returns the words of its "#!"
 * line. The first 256 bytes must start with "#!", the file's last 22 + 65535 bytes must hold the
 * zip end record signature, and one word, taken after its last slash, must start with "python".
 * Any failed check, an unopenable file included, gives an empty vector.
 */
#include "engine/zipapp.h"

#include <algorithm>
#include <fstream>
#include <string_view>

#include "platform/files.h"
#include "platform/text.h"

namespace dv {

namespace {

constexpr size_t maxShebang = 256;
// The end record of a zip sits in the last 22 bytes plus an archive comment
// of at most 64 KiB.
constexpr std::streamoff maxTail = 22 + 65535;

bool isPython(std::string_view word) {
    const size_t slash = word.find_last_of('/');
    return startsWith(slash == std::string_view::npos ? word : word.substr(slash + 1), "python");
}

}  // namespace

std::vector<std::string> zipappInterpreter(const std::string& path) {
    std::ifstream in(fsPath(path), std::ios::binary);
    std::string head(maxShebang, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    if (!startsWith(head, "#!")) return {};

    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // A file shorter than maxTail is read whole: a 1000-byte file gives tailSize 1000 and a seek
    // to offset 0.
    const std::streamoff tailSize = std::min(size, maxTail);
    std::string tail(static_cast<size_t>(std::max<std::streamoff>(tailSize, 0)), '\0');
    in.seekg(size - tailSize);
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    if (!in || tail.find("PK\x05\x06") == std::string::npos) return {};

    std::string_view line(head);
    // The line stops at the first newline, or at the end of the bytes read when no newline is
    // among them.
    line = line.substr(2, std::min(line.find('\n'), line.size()) - 2);
    std::vector<std::string> words;
    bool python = false;
    for (size_t at = 0; at < line.size();) {
        const size_t end = line.find_first_of(" \t\r", at);
        std::string_view w = line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (!w.empty()) {
            words.emplace_back(w);
            python = python || isPython(w);
        }
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return python ? words : std::vector<std::string>{};
}

}  // namespace dv
