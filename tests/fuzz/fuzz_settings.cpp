// "config.json" and "lock.json": reading whatever is on disk, and writing
// then reading back.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/dirs.h"
#include "app/lockfile.h"
#include "fuzz_check.h"
#include "platform/json.h"

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool validUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n;
        unsigned lo = 0x80, hi = 0xbf;
        if (c < 0x80) { ++i; continue; }
        if (c >= 0xc2 && c <= 0xdf) n = 1;
        else if (c == 0xe0) { n = 2; lo = 0xa0; }
        else if (c == 0xed) { n = 2; hi = 0x9f; }
        else if (c >= 0xe1 && c <= 0xef) n = 2;
        else if (c == 0xf0) { n = 3; lo = 0x90; }
        else if (c >= 0xf1 && c <= 0xf3) n = 3;
        else if (c == 0xf4) { n = 3; hi = 0x8f; }
        else return false;
        for (size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size()) return false;
            const unsigned char t = static_cast<unsigned char>(s[i + k]);
            const unsigned a = k == 1 ? lo : 0x80, b = k == 1 ? hi : 0xbf;
            if (t < a || t > b) return false;
        }
        i += n + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);

    // Any file content: a folder or nothing, never a crash.
    const std::string dir = dv::decodeCfgDir(in);
    if (!dir.empty()) FUZZ_CHECK(dv::parseJson(in).has_value());

    // Every folder name that is text survives the round trip, and the key
    // is matched without regard to case.
    if (validUtf8(in)) {
        const std::string cfg = dv::encodeCfg(in);
        FUZZ_CHECK(dv::decodeCfgDir(cfg) == in);
        FUZZ_CHECK(dv::decodeCfgDir("{\"DiR\":" + dv::encodeJson(dv::OrderedJson(in)) + "}") == in);
        for (char c : cfg) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20);
    }

    if (auto lock = dv::decodeLock(in)) {
        auto back = dv::decodeLock(dv::encodeLock(*lock));
        FUZZ_CHECK(back.has_value());
        FUZZ_CHECK(back->port == lock->port);
        FUZZ_CHECK(back->token == lock->token);
    }
    if (validUtf8(in)) {
        dv::LockInfo l{static_cast<std::int64_t>(size) * 977 - 5000, in};
        auto back = dv::decodeLock(dv::encodeLock(l));
        FUZZ_CHECK(back.has_value());
        FUZZ_CHECK(back->port == l.port && back->token == l.token);
    }
    return 0;
}
