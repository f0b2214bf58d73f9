// The system-independent half of files.h; files_posix.cpp and files_win.cpp
// hold the calls into each system.
#include "platform/files.h"

#include <atomic>

#include "platform/files_os.h"
#include "platform/random.h"

namespace fs = std::filesystem;

namespace dv {

fs::path fsPath(std::string_view utf8) {
    // Copied into a u8string so that fs::path takes the bytes as UTF-8, whatever the narrow
    // locale.
    std::u8string s(utf8.begin(), utf8.end());
    return fs::path(s);
}

std::string fromFsPath(const fs::path& p) {
    std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

Result<std::string> readFile(const std::string& path) {
    auto opened = openForReading(path);
    if (!opened) return Error{"cannot open " + path};
    std::string data;
    char buf[65536];
    for (;;) {
        // Reads in 64 KiB chunks until a read returns zero bytes.
        auto n = files_os::readSome(opened.value(), buf, sizeof buf);
        if (!n) return Error{"cannot read " + path};
        if (n.value() == 0) break;
        data.append(buf, n.value());
    }
    return data;
}

Result<std::string> readRegularFile(const std::string& path, std::uint64_t maxBytes) {
    auto opened = files_os::openRegular(path, maxBytes);
    if (!opened) return opened.error();
    std::string data;
    char buf[65536];
    for (;;) {
        auto n = files_os::readSome(opened.value(), buf, sizeof buf);
        if (!n) return n.error();
        if (n.value() == 0) break;
        data.append(buf, n.value());
        // The file may grow after the check.
        if (data.size() > maxBytes) return Error{"file too large"};
    }
    return data;
}

Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
    // A unique temporary name, so that concurrent writers never share one.
    static std::atomic<unsigned> counter{0};
    unsigned char rnd[4] = {};
    (void)systemRandom(rnd, sizeof rnd);
    // For example, path "a.json" with counter 3 and random bytes 01 02 03 gives
    // "a.json.tmp3-197121" (1 + 2·256 + 3·65536). A failed random read leaves zeros, and the
    // counter still keeps names within this process apart.
    std::string tmp = path + ".tmp" + std::to_string(counter.fetch_add(1)) + "-" +
                      std::to_string(rnd[0] | rnd[1] << 8 | rnd[2] << 16);
    {
        auto f = OutFile::create(tmp, mode);
        if (!f) return f.error();
        if (Status s = f.value().write(data.data(), data.size()); !s) {
            // The handle is closed before the partial temporary file is removed.
            f.value().close();
            (void)removeFile(tmp);
            return s;
        }
        f.value().close();
    }
    // The umask may have narrowed the mode at creation.
    (void)setMode(tmp, mode);
    // The rename replaces path in one step, so a reader sees the old content or the new, never a
    // partial file. On failure the temporary file is removed.
    if (Status s = renameFile(tmp, path); !s) {
        (void)removeFile(tmp);
        return s;
    }
    return {};
}

}  // namespace dv
