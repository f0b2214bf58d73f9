// The engine archive reader over arbitrary bytes: open, then stream every
// entry into a sink that only counts.
#include <cstdint>
#include <string_view>

#include "app/zip.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string_view archive(reinterpret_cast<const char*>(data), size);
    auto zip = dv::ZipReader::open(archive);
    if (!zip) {
        FUZZ_CHECK(!zip.error().text.empty());
        return 0;
    }
    const auto& entries = zip.value().entries();
    // Every central record takes at least 46 bytes of the archive.
    FUZZ_CHECK(entries.size() * 46 <= size);

    for (size_t i = 0; i < entries.size(); ++i) {
        auto entry = zip.value().openEntry(i);
        if (!entry) {
            FUZZ_CHECK(!entry.error().text.empty());
            continue;
        }
        const dv::ZipEntry& e = entry.value().entry();
        FUZZ_CHECK(e.name == entries[i].name);
        FUZZ_CHECK(e.compressedSize <= size);

        std::uint64_t total = 0, calls = 0;
        dv::Status s = entry.value().copyTo([&](const char* p, size_t n) -> dv::Status {
            FUZZ_CHECK(p != nullptr && n > 0);
            // Touch the bytes, so a piece outside its buffer shows up.
            volatile char sum = 0;
            for (size_t k = 0; k < n; k += 509) sum = static_cast<char>(sum + p[k]);
            sum = static_cast<char>(sum + p[n - 1]);
            total += n;
            ++calls;
            // A damaged entry is stopped at its declared size.
            FUZZ_CHECK(total <= e.size);
            return {};
        });
        if (s) {
            FUZZ_CHECK(total == e.size);
        } else {
            FUZZ_CHECK(!s.error().text.empty());
        }

        // A sink that refuses stops the copy with its own error.
        if (e.size > 0 && s) {
            dv::Status refused = entry.value().copyTo([](const char*, size_t) -> dv::Status { return dv::Error{"disk full"}; });
            FUZZ_CHECK(!refused && refused.error().text == "disk full");
        }
    }
    FUZZ_CHECK(!zip.value().openEntry(entries.size()));
    return 0;
}
