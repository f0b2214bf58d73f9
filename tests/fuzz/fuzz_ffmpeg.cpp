// ffmpeg's output as the compression reads it: the description on standard
// error (duration) and the "-progress" key=value lines.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/compress_model.h"
#include "fuzz_check.h"

namespace {

void checkPercent(std::string_view line, double duration) {
    auto pct = dv::outTimePercent(line, duration);
    const bool progressLine = line.substr(0, 12) == "out_time_us=";
    FUZZ_CHECK(pct.has_value() == (progressLine && duration > 0));
    if (!pct) return;
    // The percent goes into the job's JSON: a number from 0, below "done".
    FUZZ_CHECK(std::isfinite(*pct));
    FUZZ_CHECK(*pct >= 0 && *pct <= 99);
}

}  // namespace

// Once per run: a description with a very long run of digits, as ffmpeg
// prints it for a file whose title tag holds one (it drops "\v" from tag
// values, so pieces of a tag join into one run). Inputs this long are out
// of the fuzzer's reach, and matching them recursively overflowed the stack.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string text = "Input #0, matroska,webm, from 'x.mkv':\n  Metadata:\n    title           : Duration: 0:0:0.";
    text.append(1'000'000, '1');
    text += "\n  Duration: 00:00:01.00, start: 0.000000, bitrate: 152 kb/s\n";
    const double d = dv::parseDuration(text);
    FUZZ_CHECK(d > 0.111 && d < 0.112);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);

    const double duration = dv::parseDuration(in);
    FUZZ_CHECK(!std::isnan(duration));
    FUZZ_CHECK(duration >= 0);
    if (in.find("Duration: ") == std::string_view::npos) FUZZ_CHECK(duration == 0);

    for (size_t begin = 0; begin <= in.size();) {
        size_t end = in.find('\n', begin);
        if (end == std::string_view::npos) end = in.size();
        const std::string_view line = in.substr(begin, end - begin);
        for (double d : {duration, 205.47, 1.0, 0.0, -3.0}) checkPercent(line, d);
        begin = end + 1;
    }
    return 0;
}
