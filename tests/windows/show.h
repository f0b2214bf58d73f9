// Values as a failed check shows them, for the doctest checks of the
// Windows-only tests.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <doctest/doctest.h>

namespace wt {

// Texts quoted with their control characters and non-ASCII bytes escaped,
// so that "\r", "\0" and mojibake show (doctest prints a string as it is).
std::string show(std::string_view s);
std::string show(const std::string& s);
std::string show(const char* s);
std::string show(const std::vector<std::string>& v);
std::string show(bool b);
std::string show(std::int64_t n);
std::string show(int n);
std::string show(unsigned n);
std::string show(unsigned long n);
std::string show(unsigned long long n);

}  // namespace wt

// A named equality check whose failure shows both sides through wt::show.
#define CHECK_SAME(name, got, want)                                                                   \
    do {                                                                                              \
        const auto& dvGot_ = (got);                                                                   \
        const auto& dvWant_ = (want);                                                                 \
        CHECK_MESSAGE(dvGot_ == dvWant_, (name) << ": got " << wt::show(dvGot_) << ", want "          \
                                                << wt::show(dvWant_));                                \
    } while (false)
