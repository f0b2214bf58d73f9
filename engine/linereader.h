// Lines from a byte source such as a child's output pipe, with a bound on
// their length so that a child cannot make us hold unbounded output.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/result.h"

namespace dv {

// A line ends at "\n", and a "\r" right before it is dropped (also before the
// end of the stream, where the last line may end without "\n"). Lines of up
// to maxLine bytes, not counting their line end, are taken.
class LineReader {
public:
    using ReadFn = std::function<Result<size_t>(char*, size_t)>;  // 0 = end of stream

    // The buffer of maxLine bytes is made once, here.
    LineReader(ReadFn read, size_t maxLine);

    // The next line, valid until the next call. nullopt at the end of the
    // stream, after a read error, or at a line longer than maxLine; from then
    // on it stays nullopt.
    std::optional<std::string_view> next();

    // next() stopped because of an overlong line.
    bool tooLong() const { return tooLong_; }

    // Reads and discards the rest of the stream, so that a writer on the
    // other end of a pipe is never left blocked on it.
    void drain();

private:
    std::optional<std::string_view> lineAt(size_t begin, size_t end);
    std::optional<std::string_view> fullBuffer();
    std::optional<char> readByte();

    ReadFn read_;
    size_t max_;
    std::unique_ptr<char[]> buf_;
    size_t start_ = 0;    // first byte not yet handed out
    size_t scanned_ = 0;  // bytes before this hold no "\n"
    size_t end_ = 0;      // end of the bytes read
    bool eof_ = false;
    bool stopped_ = false;  // read error or overlong line
    bool tooLong_ = false;
};

}  // namespace dv
