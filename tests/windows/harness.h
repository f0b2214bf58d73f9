// A small check harness for the Windows-only tests: named checks, one line
// each on standard output, and "N passed, N failed" as the last line.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace wt {

// Raw UTF-8 bytes to standard output (a console, a pipe or a file).
void writeOut(std::string_view s);

// A value as the failure line shows it: texts quoted with their control
// characters and non-ASCII bytes escaped, so "\r", "\0" and mojibake show.
std::string show(std::string_view s);
std::string show(const std::string& s);
std::string show(const char* s);
std::string show(const std::vector<std::string>& v);
std::string show(bool b);
std::string show(std::int64_t n);
std::string show(int n);
std::string show(unsigned long n);
std::string show(unsigned long long n);

class Checks {
public:
    void check(const std::string& name, bool ok, const std::string& detail = "");

    template <class A, class B>
    void eq(const std::string& name, const A& got, const B& want) {
        bool ok = got == want;
        check(name, ok, ok ? "" : "got " + show(got) + ", want " + show(want));
    }

    int passed() const { return passed_; }
    int failed() const { return failed_; }

private:
    int passed_ = 0;
    int failed_ = 0;
};

struct Group {
    const char* name;
    std::function<void(Checks&)> run;
};

// Runs the groups whose name contains filter (all when empty), prints the
// summary and returns the exit status: 0 when every check passed.
int runGroups(const std::vector<Group>& groups, const std::string& filter);

}  // namespace wt
