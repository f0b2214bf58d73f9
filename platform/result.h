// Errors as values: every fallible operation returns Result<T> or Status.
#pragma once
#include <string>
#include <utility>
#include <variant>

namespace dv {

// What went wrong, where a caller acts on it; everything else is Other and
// only its text travels on.
enum class ErrorKind {
    Other,
    NoVideo,   // a compression of a file that holds no moving picture
    NotFound,  // nothing at the path (told apart from a path that cannot be read)
};

struct Error {
    std::string text;   // human-readable, the platform's own wording
    ErrorKind kind = ErrorKind::Other;
    // What a program outside ours said about it (the engine's own line), for
    // a details line beside the text; empty when there is nothing more.
    std::string details = {};
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error err) : v_(std::in_place_index<1>, std::move(err)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

// Success or an error, for operations without a value.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Error err) : err_(std::move(err)), failed_(true) {}
    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return err_; }

private:
    Error err_;
    bool failed_ = false;
};

}  // namespace dv
