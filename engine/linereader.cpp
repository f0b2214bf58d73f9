#include "engine/linereader.h"

#include <cstring>

namespace dv {

LineReader::LineReader(ReadFn read, size_t maxLine)
    : read_(std::move(read)), max_(maxLine), buf_(std::make_unique_for_overwrite<char[]>(maxLine)) {}

std::optional<std::string_view> LineReader::lineAt(size_t begin, size_t end) {
    std::string_view line(buf_.get() + begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::optional<char> LineReader::readByte() {
    char c = 0;
    Result<size_t> n = read_(&c, 1);
    if (!n.ok()) {
        stopped_ = true;
        return std::nullopt;
    }
    if (n.value() == 0) {
        eof_ = true;
        return std::nullopt;
    }
    return c;
}

// The buffer holds maxLine bytes and no line end. The line still fits when
// the stream ends here or only its line end ("\n" or "\r\n") follows; both
// are read a byte at a time, since there is no room left to read into.
std::optional<std::string_view> LineReader::fullBuffer() {
    start_ = scanned_ = end_ = 0;
    std::optional<char> c = readByte();
    if (c == '\r') {
        // Dropped when the line ends right after it; otherwise one byte too many.
        c = readByte();
        if ((!c && eof_) || c == '\n') return std::string_view(buf_.get(), max_);
    } else if (c == '\n' || (!c && eof_ && max_ > 0)) {
        // With a bound of 0 the "full" buffer is empty: the end of the
        // stream then ends no line.
        return lineAt(0, max_);
    }
    if (c) {
        stopped_ = true;
        tooLong_ = true;
    }
    return std::nullopt;
}

std::optional<std::string_view> LineReader::next() {
    while (!stopped_) {
        if (const void* nl = std::memchr(buf_.get() + scanned_, '\n', end_ - scanned_)) {
            const size_t at = static_cast<size_t>(static_cast<const char*>(nl) - buf_.get());
            const size_t begin = start_;
            start_ = scanned_ = at + 1;
            return lineAt(begin, at);
        }
        scanned_ = end_;

        if (eof_) {
            if (start_ == end_) return std::nullopt;
            const size_t begin = start_;
            start_ = scanned_ = end_;
            return lineAt(begin, end_);
        }

        // Move the started line to the front to make room behind it.
        if (start_ > 0) {
            std::memmove(buf_.get(), buf_.get() + start_, end_ - start_);
            end_ -= start_;
            scanned_ = end_;
            start_ = 0;
        }
        if (end_ == max_) return fullBuffer();

        Result<size_t> n = read_(buf_.get() + end_, max_ - end_);
        if (!n.ok()) {
            stopped_ = true;
        } else if (n.value() == 0) {
            eof_ = true;
        } else {
            end_ += n.value();
        }
    }
    return std::nullopt;
}

void LineReader::drain() {
    if (eof_) return;
    char sink[4096];
    char* buf = max_ >= sizeof sink ? buf_.get() : sink;
    const size_t len = max_ >= sizeof sink ? max_ : sizeof sink;
    while (true) {
        Result<size_t> n = read_(buf, len);
        if (!n.ok() || n.value() == 0) break;
    }
    eof_ = true;
    stopped_ = true;
    start_ = scanned_ = end_ = 0;
}

}  // namespace dv
