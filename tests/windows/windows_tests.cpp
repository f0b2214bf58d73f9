// Windows-only behaviour, run for real: command lines through CreateProcessW,
// programs of the system by their bare names, child processes with pipes,
// environment, job objects, the hidden flag and handle inheritance, the
// engine children's own temporary folders, Arabic and over-long paths
// through the file and environment layers, renames against a file held by
// another process, error texts, path joining, the browser candidates and
// App Paths, the data folders, and the notification-area balloon.
//
//   dv_windows_tests.exe [DOCTEST OPTIONS]   e.g. -tc=files,long-paths for those cases
//
// The process checks start this same program in one of its child modes
// (children.h). Everything is written under a fresh folder in the system's
// temporary folder, whose name holds spaces and Arabic letters.
#define DOCTEST_CONFIG_IMPLEMENT
#include <winsock2.h>
#include <windows.h>
#include <winioctl.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/dirs.h"
#include "desktop/browser.h"
#include "engine/final_file.h"
#include "engine/runner.h"
#include "engine/staging.h"
#include "platform/context.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/long_paths.h"
#include "platform/notify.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tests/windows/children.h"
#include "tests/windows/show.h"
#include "tests/windows/tray.h"

using namespace dv;

namespace {

// Longest wait for a child that a check expects to end. It only keeps a
// broken kill from hanging the run: sleeping children end by themselves
// after two minutes with status 0, so a child that did not die shows as
// "not ended" or as the wrong status, never as a slow pass.
constexpr DWORD kEndWaitMs = 60'000;

std::string selfExe;  // this program's full path
std::string tempRoot;  // fresh per run, removed at the end

std::string selfPath() {
    std::wstring p(32768, L'\0');
    p.resize(GetModuleFileNameW(nullptr, p.data(), static_cast<DWORD>(p.size())));
    return narrow(p);
}

std::string makeTempRoot() {
    wchar_t buf[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    std::string base = narrow(std::wstring(buf, n));
    std::string root = joinPath({base, "dv tests " + std::to_string(GetCurrentProcessId()) + " اختبار"});
    (void)makeDirs(root);
    return root;
}

void setEnv(const std::string& name, const std::optional<std::string>& value) {
    SetEnvironmentVariableW(widen(name).c_str(), value ? widen(*value).c_str() : nullptr);
}

// Sets variables for one block and puts the old values back afterwards.
class EnvScope {
public:
    explicit EnvScope(const std::vector<std::pair<std::string, std::optional<std::string>>>& vars) {
        for (const auto& [k, v] : vars) {
            std::wstring wk = widen(k);
            DWORD n = GetEnvironmentVariableW(wk.c_str(), nullptr, 0);
            std::optional<std::string> old;
            if (n > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND) old = getEnv(k);
            saved_.emplace_back(k, old);
            setEnv(k, v);
        }
    }
    ~EnvScope() {
        for (const auto& [k, v] : saved_) setEnv(k, v);
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct Run {
    bool started = false;
    std::string startError;
    Collected c;
};

Run runChild(ProcessSpec spec) {
    Run r;
    if (spec.out == Stdio::Null) spec.out = Stdio::Pipe;
    if (spec.err == Stdio::Null) spec.err = Stdio::Pipe;
    auto p = Process::start(spec);
    if (!p) {
        r.startError = p.error().text;
        return r;
    }
    r.started = true;
    r.c = collectAll(*p.value());
    return r;
}

ProcessSpec self(std::vector<std::string> args) {
    ProcessSpec s;
    s.exe = selfExe;
    s.args = std::move(args);
    return s;
}

// Reads one line from a child's standard output (without its line end).
std::string readLine(Process& p) {
    std::string line;
    char c;
    for (;;) {
        auto n = p.readOut(&c, 1);
        if (!n || n.value() == 0 || c == '\n') return line;
        line += c;
    }
}

std::vector<DWORD> pids(const std::string& line) {
    std::vector<DWORD> out;
    size_t at = 0;
    while (at < line.size()) {
        size_t sp = line.find(' ', at);
        if (sp == std::string::npos) sp = line.size();
        out.push_back(static_cast<DWORD>(std::stoul(line.substr(at, sp - at))));
        at = sp + 1;
    }
    return out;
}

// A handle to watch another process end; the status it ended with.
struct Watched {
    HANDLE h = nullptr;
    explicit Watched(DWORD pid) : h(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE,
                                                FALSE, pid)) {}
    ~Watched() {
        if (h) {
            TerminateProcess(h, 99);  // a no-op for a process that ended
            CloseHandle(h);
        }
    }
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;
    // The exit status once ended, or nullopt when it is still running.
    std::optional<DWORD> endStatus() const {
        if (!h || WaitForSingleObject(h, kEndWaitMs) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(h, &code);
        return code;
    }
};

std::string showStatus(std::optional<DWORD> s) { return s ? std::to_string(*s) : "still running"; }

// ---- command lines ----

// Every argument must reach the child exactly: through CommandLineToArgvW
// and through the C runtime's own parser, which both follow the rules that
// the quoting writes for.
const std::vector<std::string> argumentRows = {
    "plain",
    "with space",
    "",
    "say \"hi\"",
    "\"",
    "\"\"",
    "trailing\\",
    "C:\\Program Files\\",
    "C:\\Program Files\\\\",
    "back\\\"quote",
    "\\\\server\\share\\",
    "a\\\\b\\c",
    "tab\there",
    "two\nlines",
    " leading and trailing ",
    "a&b",
    "100%",
    "%PATH%",
    "a^b^^c",
    "(x) (y)",
    "a|b<c>d",
    "!bang!",
    "--app=http://127.0.0.1:49152/",
    "/select,C:\\Users\\أحمد\\Downloads\\فيديو (1) & 50% ^.mp4",
    "مرحبا بالعالم",
    "C:\\مجلد\\ملف \"مقتبس\".mp4",
    "🎬 non-BMP",
};

void checkEcho(const std::string& name, const ProcessSpec& spec, const std::string& wantExe) {
    Run r = runChild(spec);
    if (!r.started) {
        FAIL_CHECK(name << ": " << ("start failed: " + r.startError));
        return;
    }
    wt::EchoedArgs e = wt::parseEcho(r.c.out);
    if (!e.ok) {
        FAIL_CHECK(name << ": " << ("unreadable echo " + wt::show(r.c.out) + ", stderr " + wt::show(r.c.err)));
        return;
    }
    std::vector<std::string> want = {wantExe};
    want.insert(want.end(), spec.args.begin(), spec.args.end());
    CHECK_SAME(name + " (CommandLineToArgvW)", e.shell, want);
    CHECK_SAME(name + " (C runtime argv)", e.crt, want);
}

TEST_CASE("quoting") {
    for (const auto& arg : argumentRows) checkEcho("argument " + wt::show(arg), self({"--echo-args", arg}), selfExe);

    std::vector<std::string> all = {"--echo-args"};
    all.insert(all.end(), argumentRows.begin(), argumentRows.end());
    checkEcho("all arguments on one command line", self(all), selfExe);

    // The program's own path holds spaces, parentheses and Arabic letters:
    // its name on the command line is quoted by the simpler rule for names.
    std::string dir = joinPath({tempRoot, "برنامج (x86) & co"});
    std::string copy = joinPath({dir, "dv tests.exe"});
    (void)makeDirs(dir);
    bool copied = CopyFileW(widen(selfExe).c_str(), widen(copy).c_str(), FALSE) != 0;
    CHECK_MESSAGE(copied, "copy of the test program into an Arabic folder" << ": " << (lastErrorText()));
    if (copied) {
        ProcessSpec s = self(all);
        s.exe = copy;
        checkEcho("program in a folder with spaces and Arabic", s, copy);
    }

    // A bare name is a program of the system, from the system folders alone:
    // a copy beside this program (in Downloads, say) or on PATH never stands
    // in for powershell.exe or explorer.exe.
    ProcessSpec bare = self({"--echo-args", "x y"});
    bare.exe = baseName(selfExe);
    CHECK_MESSAGE(!Process::start(bare).ok(), "a bare name beside the program does not start");
    const std::string oldPath = getEnv("PATH");
    SetEnvironmentVariableW(L"PATH", widen(parentPathFor(true, selfExe) + ";" + oldPath).c_str());
    auto onPath = Process::start(bare);
    CHECK_MESSAGE(!onPath.ok(), "a bare name on PATH but not in the system folders does not start" << ": " << (onPath ? "it started" : onPath.error().text));
    SetEnvironmentVariableW(L"PATH", widen(oldPath).c_str());
}

std::string systemFolder(UINT (*get)(LPWSTR, UINT)) {
    wchar_t buf[MAX_PATH + 1];
    UINT n = get(buf, MAX_PATH + 1);
    return narrow(std::wstring(buf, n));
}

TEST_CASE("system-programs") {
    const std::string sys = systemFolder([](LPWSTR b, UINT n) { return GetSystemDirectoryW(b, n); });
    const std::string win = systemFolder([](LPWSTR b, UINT n) { return GetWindowsDirectoryW(b, n); });
    CHECK_SAME("explorer.exe from the Windows folder", (systemProgramPath("explorer.exe")), (win + "\\explorer.exe"));
    CHECK_SAME("powershell.exe from System32\\WindowsPowerShell\\v1.0", (systemProgramPath("powershell.exe")), (sys + "\\WindowsPowerShell\\v1.0\\powershell.exe"));
    CHECK_SAME("rundll32 from System32, with .exe", (systemProgramPath("rundll32")), (sys + "\\rundll32.exe"));
    CHECK_SAME("any letter case", (systemProgramPath("Explorer.EXE")), (win + "\\Explorer.EXE"));
    ProcessSpec s;
    s.exe = "cmd.exe";
    s.args = {"/c", "exit", "7"};
    Run r = runChild(s);
    CHECK_MESSAGE(r.started, "a system program starts by its bare name" << ": " << r.startError);
    CHECK_SAME("a system program by its bare name: its status", r.c.exit.code, 7);
}

// ---- child processes ----

TEST_CASE("process") {
    {
        // More than any pipe buffer on both streams at once: a reader that
        // drained one stream before the other would stall here for good.
        const size_t n = 3 << 20;
        Run r = runChild(self({"--streams", std::to_string(n)}));
        std::string wantOut(n, '\0'), wantErr(n, '\0');
        for (size_t i = 0; i < n; ++i) {
            wantOut[i] = wt::streamByte(false, i);
            wantErr[i] = wt::streamByte(true, i);
        }
        CHECK_MESSAGE(r.c.out == wantOut, "both pipes deliver every byte unchanged (stdout)" << ": " << ("got " + std::to_string(r.c.out.size()) + " bytes"));
        CHECK_MESSAGE(r.c.err == wantErr, "both pipes deliver every byte unchanged (stderr)" << ": " << ("got " + std::to_string(r.c.err.size()) + " bytes"));
        CHECK_SAME("exit status through the pipes run", r.c.exit.code, 7);
    }
    {
        ProcessSpec s = self({"--null-stdio"});
        auto p = Process::start(s);  // stdin, stdout and stderr on the null device
        CHECK_MESSAGE(p.ok(), "start with every stream on the null device" << ": " << (p ? "" : p.error().text));
        if (p) CHECK_SAME("null device: empty stdin, writable stdout", (p.value()->wait().code), 0);
    }
    for (int code : {0, 1, 42, 259, 255}) {
        Run r = runChild(self({"--exit", std::to_string(code)}));
        CHECK_SAME("exit status " + std::to_string(code), r.c.exit.code, code);
    }
    for (const std::string& missing :
         {joinPath({tempRoot, "لا يوجد.exe"}), std::string("dv-no-such-program-here.exe")}) {
        ProcessSpec s;
        s.exe = missing;
        auto p = Process::start(s);
        CHECK_MESSAGE((!p.ok() && startsWith(p.error().text, "exec ")), ("start failure is an error value: " + wt::show(missing)) << ": " << (p ? "it started" : wt::show(p.error().text)));
    }
}

// A watched input tells a child that read what it was given from one that
// ended first, before the write or after it.
TEST_CASE("watched-input") {
    const std::string line = "https://example.invalid/a\n";
    const struct {
        const char* what;
        std::vector<std::string> args;
        bool endsFirst;  // waited for before the write
        bool killAfter;  // killed after the write, before any read
        size_t unread;
    } rows[] = {
        {"read to the end", {"--read-input"}, false, false, 0},
        {"ended before the write", {"--exit", "3"}, true, false, line.size()},
        {"killed before it read", {"--sleep"}, false, true, line.size()},
    };
    for (const auto& row : rows) {
        ProcessSpec s = self(row.args);
        s.in = Stdio::Pipe;
        s.watchIn = true;
        auto p = Process::start(s);
        CHECK_MESSAGE(p.ok(), row.what << ": " << (p ? "" : p.error().text));
        if (!p) continue;
        Process& child = *p.value();
        if (row.endsFirst) (void)child.wait();
        CHECK_MESSAGE(child.writeIn(line).ok(), row.what << ": the write");
        child.closeIn();
        if (row.killAfter) child.kill();
        (void)child.wait();
        auto unread = child.unreadIn();
        CHECK_MESSAGE(unread.ok(), row.what << ": " << (unread ? "" : unread.error().text));
        if (unread) CHECK_SAME(std::string(row.what) + ": bytes left unread", unread.value(), row.unread);
    }
}

struct EnvRow {
    const char* what;
    std::vector<std::pair<std::string, std::optional<std::string>>> parent;  // set in this process first
    std::vector<std::pair<std::string, std::string>> add;                     // ProcessSpec::addEnv
    std::string name;                                                          // asked of the child
    std::string want;
    int wantCount;
};

TEST_CASE("child-env") {
    const std::string odd = "C:\\Users\\أحمد\\تنزيلات & (1) 100% ^x \"q\"";
    const std::vector<EnvRow> rows = {
        {"added value with Arabic and shell characters", {}, {{"DV_CUR", odd}}, "DV_CUR", odd, 1},
        {"added value wins over the inherited one", {{"DV_T", "old"}}, {{"DV_T", "جديد"}}, "DV_T", "جديد", 1},
        {"names match without regard to case", {{"Dv_Case", "old"}}, {{"DV_CASE", "new"}}, "dv_case", "new", 1},
        {"inherited variables arrive", {{"DV_INHERITED", "موروث"}}, {{"DV_CUR", "x"}}, "DV_INHERITED", "موروث", 1},
        {"a longer name is not taken for the added one", {{"DV_CURX", "keep"}}, {{"DV_CUR", "x"}}, "DV_CURX", "keep", 1},
        {"several lines", {}, {{"DV_T", "السطر الأول\nالسطر الثاني"}}, "DV_T", "السطر الأول\nالسطر الثاني", 1},
        {"empty value", {}, {{"DV_EMPTY", ""}}, "DV_EMPTY", "", 1},
        {"not set anywhere", {{"DV_ABSENT", std::nullopt}}, {}, "DV_ABSENT", "", 0},
    };
    for (const auto& row : rows) {
        EnvScope scope(row.parent);
        ProcessSpec s = self({"--print-env", row.name});
        s.addEnv = row.add;
        Run r = runChild(s);
        size_t z = r.c.out.find('\0');
        std::string value = r.c.out.substr(0, z);
        std::string count = z == std::string::npos ? "?" : r.c.out.substr(z + 1);
        CHECK_SAME(std::string("environment: ") + row.what, value, row.want);
        CHECK_SAME(std::string("environment: ") + row.what + " (entries)", count, (std::to_string(row.wantCount)));
    }
}

TEST_CASE("hidden") {
    struct Row {
        bool hidden;
        std::string wantPrefix;
    };
    // A hidden child is told to hide its window, and CREATE_NO_WINDOW gives
    // it a console of its own that has no window: it is alone on it. Without
    // that flag a console child shares its parent's console, or, under a
    // parent without one (a GUI program), gets none under Wine and a new
    // visible console window on Windows. An ordinary child (the browser) is
    // told nothing.
    const std::string hiddenWant = "usesShowWindow=1 show=0 consoleWindow=0 consoleProcesses=1";
    for (const Row& row : {Row{true, hiddenWant}, Row{false, "usesShowWindow=0 "}}) {
        ProcessSpec s = self({"--startup-info"});
        s.hidden = row.hidden;
        Run r = runChild(s);
        CHECK_MESSAGE(startsWith(r.c.out, row.wantPrefix), (std::string("hidden flag ") + (row.hidden ? "set" : "unset") + ": " + row.wantPrefix) << ": " << ("got " + wt::show(r.c.out)));
    }
    // The rule as the engine runner applies it.
    ProcessSpec s = hiddenChild(selfExe, {"--startup-info"});
    Run r = runChild(s);
    CHECK_SAME("engine children follow the hidden rule", r.c.out, hiddenWant);

    // A yt-dlp child also finds the engine folder first on its search path
    // (deno.exe lies there), and the program's own search path after it.
    const std::string savedFolder = engineFolder;
    engineFolder = "C:\\Users\\أحمد\\AppData\\Local\\Dorvala\\engine";
    ProcessSpec y = ytdlpChild({"--print-env", "PATH"});
    y.exe = selfExe;
    Run ry = runChild(y);
    CHECK_SAME("yt-dlp children: the engine folder first on PATH", (ry.c.out.substr(0, ry.c.out.find('\0'))), (engineFolder + ";" + getEnv("PATH")));
    Run rh = runChild([&] {
        ProcessSpec h = ytdlpChild({"--startup-info"});
        h.exe = selfExe;
        return h;
    }());
    CHECK_SAME("yt-dlp children follow the hidden rule", rh.c.out, hiddenWant);
    engineFolder = savedFolder;
}

TEST_CASE("tree") {
    enum class End { Kill, Destroy, Cancel };
    struct Row {
        const char* what;
        End how;
    };
    // The child starts a grandchild the plain way; ending the child through
    // its job must take the grandchild along (yt-dlp and its ffmpeg).
    for (const Row& row : {Row{"kill()", End::Kill}, Row{"destroying the Process", End::Destroy},
                           Row{"the bound context ends", End::Cancel}}) {
        ProcessSpec s = self({"--spawn-grandchild"});
        s.out = Stdio::Pipe;
        auto p = Process::start(s);
        if (!p) {
            CHECK_MESSAGE(false, (std::string("tree: ") + row.what) << ": " << (p.error().text));
            continue;
        }
        std::vector<DWORD> ids = pids(readLine(*p.value()));
        if (ids.size() != 2) {
            CHECK_MESSAGE(false, (std::string("tree: ") + row.what + ": ids") << ": " << "no process ids from the child");
            continue;
        }
        Watched child(ids[0]), grand(ids[1]);
        auto ctx = Context::withCancel(Context::background());
        std::optional<KillOnDone> bound;
        bound.emplace(ctx, *p.value());
        switch (row.how) {
            case End::Kill: p.value()->kill(); break;
            case End::Destroy: bound.reset(); p.value().reset(); break;
            case End::Cancel: ctx->cancel(); break;
        }
        if (p.value()) CHECK_SAME(std::string("tree: ") + row.what + ": wait() sees status 1", (p.value()->wait().code), 1);
        bound.reset();
        // TerminateJobObject ends them with status 1; closing a kill-on-close
        // job ends them with a status of the system's choosing (0 under Wine),
        // so there only the end itself is checked.
        std::string want = row.how == End::Destroy ? "ended" : "1";
        auto seen = [&](const Watched& w) {
            auto status = w.endStatus();
            return row.how == End::Destroy && status ? std::string("ended") : showStatus(status);
        };
        CHECK_SAME(std::string("tree: ") + row.what + ": child ended by its job", (seen(child)), want);
        CHECK_SAME(std::string("tree: ") + row.what + ": grandchild ended with it", (seen(grand)), want);
    }

    // A detached child outlives its Process object (the browser window); one
    // that is not detached ends with it, job or not. A child proves it lived
    // on by answering the event after the object is gone: status 6. One
    // killed by its job's closing shows 0 under Wine, by kill() 1.
    struct Free {
        const char* what;
        bool killTree;
        bool detach;
        const char* want;
    };
    for (const Free& row : {Free{"detached, started without a job", false, true, "6"},
                            Free{"detached from its job", true, true, "6"},
                            Free{"not detached, started without a job: ended with it", false, false, "1"}}) {
        std::wstring evName = L"Local\\dv-tests-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(row.killTree) + std::to_wstring(row.detach);
        HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, evName.c_str());
        ProcessSpec s = self({"--wait-event", narrow(evName)});
        s.out = Stdio::Pipe;
        s.killTree = row.killTree;
        auto p = Process::start(s);
        if (!p || !ev) {
            CHECK_MESSAGE(false, (std::string("after its Process: ") + row.what) << ": " << (p ? lastErrorText() : p.error().text));
            if (ev) CloseHandle(ev);
            continue;
        }
        std::vector<DWORD> ids = pids(readLine(*p.value()));
        Watched child(ids.empty() ? 0 : ids[0]);
        if (row.detach) p.value()->detach();
        p.value().reset();
        SetEvent(ev);  // only a child still alive can see this and end with 6
        CHECK_SAME(std::string("after its Process: ") + row.what, (showStatus(child.endStatus())), (std::string(row.want)));
        CloseHandle(ev);
    }
}

// Every engine child: UTF-8 output from Python, and a temporary folder of
// its own that goes with it, whatever it left there. A one-file yt-dlp.exe
// unpacks itself into "%TEMP%\\_MEIxxxx" on every run and removes that only
// when it ends in order; the "--unpack-and-sleep" child does the same.
TEST_CASE("child-temp") {
    const std::string sharedTemp = [] {
        wchar_t buf[MAX_PATH + 1];
        DWORD n = GetTempPathW(MAX_PATH + 1, buf);
        return cleanPathFor(true, narrow(std::wstring(buf, n)));
    }();
    std::string temp[2];
    const char* names[] = {"TEMP", "TMP"};
    for (int i = 0; i < 2; ++i) {
        Run r = runChild(hiddenChild(selfExe, {"--print-env", names[i]}));
        temp[i] = r.c.out.substr(0, r.c.out.find('\0'));
    }
    CHECK_MESSAGE((!temp[0].empty() && temp[0] != sharedTemp), "an engine child's TEMP is a folder of its own" << ": " << (wt::show(temp[0])));
    CHECK_MESSAGE(startsWith(temp[0], sharedTemp + "\\"), "... under the system's temporary folder" << ": " << (wt::show(temp[0])));
    CHECK_MESSAGE((!temp[1].empty() && temp[1] != temp[0]), "... and TMP a fresh one like it" << ": " << (wt::show(temp[1])));
    CHECK_MESSAGE((!statPath(temp[0]).ok() && !statPath(temp[1]).ok()), "... gone once the child has ended");
    Run enc = runChild(hiddenChild(selfExe, {"--print-env", "PYTHONIOENCODING"}));
    CHECK_SAME("an engine child is told to write UTF-8", (enc.c.out.substr(0, enc.c.out.find('\0'))), (std::string("utf-8")));

    struct Row {
        const char* what;
        bool ownTemp;
        bool wantLeft;
    };
    for (const Row& row : {Row{"killed with a folder of its own: nothing left", true, false},
                           Row{"killed in the shared one: the unpacked copy stays (the fault)", false, true}}) {
        ProcessSpec s = hiddenChild(selfExe, {"--unpack-and-sleep"});
        s.ownTemp = row.ownTemp;
        s.out = Stdio::Pipe;
        auto p = Process::start(s);
        if (!p) {
            CHECK_MESSAGE(false, std::string(row.what) << ": " << (p.error().text));
            continue;
        }
        const std::string unpacked = readLine(*p.value());
        const bool there = statPath(joinPath({unpacked, "python311.dll"})).ok();
        p.value()->kill();
        (void)p.value()->wait();
        const bool left = statPath(unpacked).ok();
        CHECK_MESSAGE(there, (std::string(row.what) + " (it had unpacked)") << ": " << (wt::show(unpacked)));
        CHECK_SAME(row.what, left, row.wantLeft);
        if (row.ownTemp) CHECK_MESSAGE(!statPath(parentPath(unpacked)).ok(), (std::string(row.what) + " (its folder too)"));
        (void)removeTree(unpacked);
    }
}

// The program's end: killChildTrees ends every tree at once (status 1 from
// TerminateJobObject) and leaves a child without a job and a detached one
// running. It also refuses new trees for the rest of the process, so it runs
// in a child of this program (--kill-trees), which exits with one bit per
// failed check.
int killTreesChild() {
    selfExe = selfPath();
    auto started = [](ProcessSpec s, bool killTree) {
        s.out = Stdio::Pipe;
        s.killTree = killTree;
        return Process::start(s);
    };
    auto tree = started(self({"--spawn-grandchild"}), true);
    auto plain = started(self({"--sleep"}), false);
    auto detached = started(self({"--sleep"}), true);
    if (!tree || !plain || !detached) return 64;
    std::vector<DWORD> t = pids(readLine(*tree.value()));
    std::vector<DWORD> pl = pids(readLine(*plain.value()));
    std::vector<DWORD> d = pids(readLine(*detached.value()));
    if (t.size() != 2 || pl.size() != 1 || d.size() != 1) return 128;
    Watched child(t[0]), grand(t[1]), noJob(pl[0]), loose(d[0]);
    detached.value()->detach();
    killChildTrees();
    int failed = 0;
    if (child.endStatus() != 1u) failed |= 1;
    if (grand.endStatus() != 1u) failed |= 2;
    // The tree is gone by now; the others must still run.
    if (WaitForSingleObject(noJob.h, 0) != WAIT_TIMEOUT) failed |= 4;
    if (WaitForSingleObject(loose.h, 0) != WAIT_TIMEOUT) failed |= 8;
    if (Process::start(self({"--exit", "0"}))) failed |= 16;
    ProcessSpec window = self({"--exit", "0"});
    window.killTree = false;
    auto w = Process::start(window);
    if (!w || w.value()->wait().code != 0) failed |= 32;
    return failed;
}

TEST_CASE("end") {
    Run r = runChild(self({"--kill-trees"}));
    CHECK_SAME("killChildTrees ends every tree and nothing else (failed checks as bits)", r.c.exit.code, 0);
}

// Only the three standard handles may reach a child. The server's sockets
// are inheritable (Boost.Asio makes them so), and a child that inherited the
// listening socket would hold the port after the program ended: the browser
// outlives the program by design. A listening socket made the same way is
// closed here while a child runs; the port must then refuse connections.
TEST_CASE("inherit") {
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        FAIL_CHECK("WSAStartup");
        return;
    }
    struct Row {
        const char* what;
        bool killTree;
        bool hidden;
    };
    int n = 0;
    for (const Row& row : {Row{"an engine child", true, true}, Row{"a browser-like child", false, false}}) {
        SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof addr;
        if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(s, 4) != 0 || getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            CHECK_MESSAGE(false, (std::string("listening socket for ") + row.what) << ": " << (std::to_string(WSAGetLastError())));
            continue;
        }
        std::wstring evName = L"Local\\dv-tests-inherit-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(n++);
        HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, evName.c_str());
        ProcessSpec spec = self({"--wait-event", narrow(evName)});
        spec.out = Stdio::Pipe;
        spec.killTree = row.killTree;
        spec.hidden = row.hidden;
        auto p = Process::start(spec);
        if (p) (void)readLine(*p.value());  // the child runs
        closesocket(s);
        SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        bool accepted = connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        closesocket(probe);
        SetEvent(ev);
        if (p) (void)p.value()->wait();
        CloseHandle(ev);
        CHECK_MESSAGE((p.ok() && !accepted), (std::string("the port is free once closed while ") + row.what + " runs") << ": " << (p ? "the child holds the listening socket" : p.error().text));
    }
    WSACleanup();
}

// ---- files ----

// The names as the file system lists them, in UTF-16: proves that the
// Arabic names reached Windows as the right letters, not as bytes of some
// code page.
std::vector<std::wstring> listNames(const std::string& dir) {
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(widen(joinPath({dir, "*"})).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        std::wstring n = fd.cFileName;
        if (n != L"." && n != L"..") out.push_back(n);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return out;
}

bool listed(const std::string& dir, const std::wstring& name) {
    for (const auto& n : listNames(dir))
        if (n == name) return true;
    return false;
}

TEST_CASE("files") {
    const std::string root = joinPath({tempRoot, "ملفات"});
    const std::string nested = joinPath({root, "مجلد أول", "مجلد ثان (2)", "دورفالا"});
    CHECK_MESSAGE(makeDirs(nested).ok(), "makeDirs: nested Arabic folders");
    CHECK_MESSAGE(makeDirs(nested).ok(), "makeDirs: again on an existing folder");
    CHECK_MESSAGE(listed(joinPath({root, "مجلد أول"}), L"مجلد ثان (2)"), "the folder is listed under its UTF-16 name");
    auto st = statPath(nested);
    CHECK_MESSAGE((st && st.value().isDir), "statPath: an Arabic folder is a folder");

    // Bytes that a text-mode stream would change: CR, LF, Ctrl-Z, NUL.
    const std::string data = std::string("line one\r\nline two\n\x1a after ctrl-z \0 nul ", 30) + "نص عربي";
    const std::string file = joinPath({nested, "الإعدادات.json"});
    CHECK_MESSAGE(writeFileAtomic(file, data, 0644).ok(), "writeFileAtomic: new file");
    auto back = readFile(file);
    CHECK_SAME("readFile: the same bytes back", (back ? back.value() : std::string("<error>")), data);
    auto fst = statPath(file);
    CHECK_MESSAGE((fst && !fst.value().isDir && fst.value().size == data.size()), "statPath: size and kind of the file");
    CHECK_MESSAGE(listed(nested, L"الإعدادات.json"), "the file is listed under its UTF-16 name");

    CHECK_MESSAGE(writeFileAtomic(file, "second", 0644).ok(), "writeFileAtomic: over an existing file");
    back = readFile(file);
    CHECK_SAME("readFile: the second content", (back ? back.value() : std::string("<error>")), (std::string("second")));
    CHECK_SAME("no temporary files are left behind", (listNames(nested).size()), (size_t{1}));

    const std::string other = joinPath({nested, "ملف آخر.part"});
    (void)writeFileAtomic(other, "new content", 0755);
    CHECK_MESSAGE(renameFile(other, file).ok(), "renameFile: over an existing file");
    back = readFile(file);
    CHECK_SAME("renameFile: the target holds the moved content", (back ? back.value() : std::string("<error>")), (std::string("new content")));
    CHECK_MESSAGE(!statPath(other).ok(), "renameFile: the source is gone");

    auto out = OutFile::create(joinPath({nested, "محرك.exe.part"}), 0755);
    CHECK_MESSAGE(out.ok(), "OutFile: create in an Arabic folder" << ": " << (out ? "" : out.error().text));
    if (out) {
        CHECK_MESSAGE(out.value().write("MZ", 2).ok(), "OutFile: write");
        out.value().close();
    }
    auto bad = OutFile::create(joinPath({root, "لا يوجد", "x.part"}), 0755);
    CHECK_MESSAGE(!bad.ok(), "OutFile: a missing folder is an error value");

    auto lock = FileLock::acquire(joinPath({nested, ".قفل"}));
    CHECK_MESSAGE(lock.ok(), "FileLock on an Arabic path" << ": " << (lock ? "" : lock.error().text));

    CHECK_MESSAGE((removeFile(file).ok() && !statPath(file).ok()), "removeFile");
    CHECK_MESSAGE(!statPath(joinPath({nested, "مفقود"})).ok(), "statPath: a missing file is an error");
}

// Paths past MAX_PATH: a download folder of some 300 characters of Arabic
// names, through every file call of the program.
TEST_CASE("long-paths") {
    const std::string top = joinPath({tempRoot, "مجلد طويل"});
    std::string dir = top;
    for (int i = 1; widen(dir).size() < 300; ++i) dir = joinPath({dir, "مجلد التنزيلات العربية رقم " + std::to_string(i)});
    CHECK_MESSAGE(widen(dir).size() >= 300, "the folder is longer than MAX_PATH" << ": " << (std::to_string(widen(dir).size())));
    CHECK_MESSAGE(makeDirs(dir).ok(), "makeDirs: a 300-character Arabic folder");
    auto st = statPath(dir);
    CHECK_MESSAGE((st && st.value().isDir), "statPath: it is a folder");
    const std::string file = joinPath({dir, "فيديو طويل الاسم.mp4"});
    CHECK_MESSAGE(writeFileAtomic(file, "محتوى", 0644).ok(), "writeFileAtomic in it");
    auto back = readFile(file);
    CHECK_SAME("readFile from it", (back ? back.value() : std::string("<error>")), (std::string("محتوى")));
    auto regular = readRegularFile(file, 1024);
    CHECK_SAME("readRegularFile from it", (regular ? regular.value() : std::string("<error>")), (std::string("محتوى")));
    const std::string moved = joinPath({dir, "منقول.mp4"});
    CHECK_MESSAGE((renameFile(file, moved).ok() && statPath(moved).ok() && !statPath(file).ok()), "renameFile in it");
    auto out = OutFile::create(joinPath({dir, "yt-dlp.exe.part"}), 0755);
    CHECK_MESSAGE(out.ok(), "OutFile::create in it" << ": " << (out ? "" : out.error().text));
    if (out) out.value().close();
    {
        auto lock = FileLock::acquire(joinPath({dir, ".extract.lock"}));
        CHECK_MESSAGE(lock.ok(), "FileLock in it" << ": " << (lock ? "" : lock.error().text));
    }
    {
        // What the download run does there: its staging folder, the sweep
        // of stale ones, the check of a finished file.
        const std::string staging = joinPath({dir, ".dorvala-12345678"});
        CHECK_MESSAGE(makeDir(staging).ok(), "makeDir in it");
        CHECK_MESSAGE(!makeDir(staging).ok(), "makeDir: a taken name is an error");
        auto entries = listDir(dir);
        bool seen = false;
        for (const auto& e : entries ? entries.value() : std::vector<DirEntry>{})
            if (e.name == ".dorvala-12345678" && e.kind == EntryKind::Folder) seen = true;
        CHECK_MESSAGE(seen, "listDir in it: the staging folder, as a folder");
        auto kind = entryKind(moved);
        CHECK_MESSAGE((kind && kind.value() == EntryKind::File), "entryKind in it");
        auto same = sameEntry(dir, joinPath({staging, ".."}));
        CHECK_MESSAGE((same && same.value()), "sameEntry in it");
        CHECK_MESSAGE(isFileDirectlyIn(moved, dir), "isFileDirectlyIn in it");
        CHECK_MESSAGE(!isFileDirectlyIn(moved, staging), "isFileDirectlyIn: another folder");
        CHECK_MESSAGE(removeTree(staging).ok(), "removeTree of the staging folder");
    }
    CHECK_MESSAGE((removeFile(moved).ok() && !statPath(moved).ok()), "removeFile in it");
    CHECK_MESSAGE((removeTree(top).ok() && !statPath(top).ok()), "removeTree takes it all");
}

// The machine's long-path policy as the program reads it: the value in the
// registry, put there and taken away again by this test.
TEST_CASE("long-path-policy") {
    const wchar_t* key = L"SYSTEM\\CurrentControlSet\\Control\\FileSystem";
    DWORD old = 0, size = sizeof old;
    const bool had = RegGetValueW(HKEY_LOCAL_MACHINE, key, L"LongPathsEnabled", RRF_RT_REG_DWORD, nullptr, &old,
                                  &size) == ERROR_SUCCESS;
    auto put = [&](DWORD v) {
        return RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, L"LongPathsEnabled", REG_DWORD, &v, sizeof v) == ERROR_SUCCESS;
    };
    if (!put(1)) {
        MESSAGE("the policy cannot be written here: only its reading is checked");
        CHECK_SAME("the policy as it is", (readLongPathPolicy().value_or(99)), (had ? old : 99u));
        return;
    }
    CHECK_SAME("policy on", (readLongPathPolicy().value_or(99)), 1u);
    const std::string tooLong = "C:\\" + std::string(engineShortPathLimit, 'x');
    CHECK_MESSAGE(!downloadFolderRefusal(tooLong), "a long folder is taken with the policy on");
    put(0);
    CHECK_SAME("policy off", (readLongPathPolicy().value_or(99)), 0u);
    CHECK_MESSAGE(downloadFolderRefusal(tooLong).has_value(), "a long folder is refused with the policy off");
    CHECK_MESSAGE(!downloadFolderRefusal("C:\\Users\\أحمد\\Downloads\\دورفالا"), "an ordinary folder is taken");
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, key, L"LongPathsEnabled");
    CHECK_MESSAGE(!readLongPathPolicy().has_value(), "policy unset");
    if (had) put(old);
}

// A junction to target at link (a symbolic link to a folder where the
// system makes no junctions); false when neither can be made.
bool makeFolderLink(const std::string& link, const std::string& target) {
    const std::wstring wl = widen(link), wt = widen(target);
    if (CreateDirectoryW(wl.c_str(), nullptr)) {
        HANDLE h = CreateFileW(wl.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            // REPARSE_DATA_BUFFER of a mount point: tag, sizes, then the
            // substitute name ("\??\C:\...") and the print name, each with a NUL.
            const std::wstring sub = L"\\??\\" + wt;
            const size_t names = (sub.size() + 1 + wt.size() + 1) * sizeof(wchar_t);
            std::vector<unsigned char> buf(8 + 8 + names);
            auto put16 = [&](size_t at, size_t v) {
                const auto w = static_cast<WORD>(v);
                std::memcpy(buf.data() + at, &w, 2);
            };
            const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
            std::memcpy(buf.data(), &tag, 4);
            put16(4, 8 + names);
            put16(8, 0);
            put16(10, sub.size() * sizeof(wchar_t));
            put16(12, (sub.size() + 1) * sizeof(wchar_t));
            put16(14, wt.size() * sizeof(wchar_t));
            std::memcpy(buf.data() + 16, sub.c_str(), (sub.size() + 1) * sizeof(wchar_t));
            std::memcpy(buf.data() + 16 + (sub.size() + 1) * sizeof(wchar_t), wt.c_str(), (wt.size() + 1) * sizeof(wchar_t));
            DWORD got = 0;
            const BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()),
                                            nullptr, 0, &got, nullptr);
            CloseHandle(h);
            if (ok) return true;
        }
        RemoveDirectoryW(wl.c_str());
    }
    return CreateSymbolicLinkW(wl.c_str(), wt.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2 /* unprivileged */) != 0;
}

// removeTree takes a tree apart by handles: a junction inside is removed as
// itself, and one swapped in for a folder while the tree is being removed is
// never followed: the files it points to survive.
TEST_CASE("remove-tree") {
    const std::string base = joinPath({tempRoot, "شجرة"});
    const std::string outside = joinPath({base, "خارج"});
    const std::string keep = joinPath({outside, "مهم.txt"});
    (void)makeDirs(outside);
    (void)writeFileAtomic(keep, "keep", 0644);
    auto kept = [&] {
        auto back = readFile(keep);
        return back && back.value() == "keep";
    };

    // A read-only file and a junction to the outside folder.
    const std::string root = joinPath({base, "تنزيلات"});
    (void)makeDirs(joinPath({root, "a", "b"}));
    (void)writeFileAtomic(joinPath({root, "a", "b", "فيديو.mp4"}), "x", 0644);
    const std::string ro = joinPath({root, "a", "readonly.txt"});
    (void)writeFileAtomic(ro, "r", 0644);
    SetFileAttributesW(widen(ro).c_str(), FILE_ATTRIBUTE_READONLY);
    if (!makeFolderLink(joinPath({root, "link"}), outside)) {
        FAIL_CHECK("neither a junction nor a folder link can be made here: " << lastErrorText());
        return;
    }
    // Windows marks the link as a reparse point; Wine 8 shows it as the
    // folder it points to, which is what the removal below must survive.
    auto k = entryKind(joinPath({root, "link"}));
    MESSAGE((std::string("the link is seen as ") + (!k ? "an error" : k.value() == EntryKind::Link ? "a link" : "a folder")));
    Status s = removeTree(root);
    CHECK_MESSAGE(s.ok(), "removeTree with a link inside: " << (s ? "" : s.error().text));
    CHECK_MESSAGE(!statPath(root).ok(), "... the tree is gone");
    CHECK_MESSAGE(kept(), "... the link's target keeps its files");

    // A folder swapped for a junction after the folder above it was opened
    // (its entries not yet listed), and one swapped after it was opened
    // itself.
    struct Row {
        const char* what;
        const char* swapWhenOpened;  // the folder whose opening triggers the swap
    };
    for (const Row& row : {Row{"swapped before its folder lists it", "تنزيلات"}, Row{"swapped once opened", "sub"}}) {
        (void)makeDirs(joinPath({root, "sub", "deeper"}));
        (void)writeFileAtomic(joinPath({root, "sub", "deeper", "x.txt"}), "x", 0644);
        bool moved = false, linked = false;
        Status r = removeTreeObserved(root, [&](const std::string& opened) {
            if (baseName(opened) != row.swapWhenOpened || moved) return;
            const std::string sub = joinPath({root, "sub"});
            moved = MoveFileExW(widen(sub).c_str(), widen(joinPath({root, "moved"})).c_str(), 0) != 0;
            if (moved) linked = makeFolderLink(sub, outside);
        });
        MESSAGE((std::string(row.what) + ": the folder " + (moved ? "was" : "could not be") + " moved away" +
                 (moved ? (linked ? ", a junction took its place" : ", no junction made") : "")));
        CHECK_MESSAGE(kept(), std::string(row.what) << ": the junction's target keeps its files");
        if (!moved) {
            CHECK_MESSAGE(r.ok(), std::string(row.what) << ": " << ((r ? "" : r.error().text)));
            CHECK_MESSAGE(!statPath(root).ok(), std::string(row.what) << ": the tree is gone");
        }
        (void)removeTree(root);
        CHECK_MESSAGE(!statPath(root).ok(), std::string(row.what) << ": a second removeTree takes the rest");
        CHECK_MESSAGE(kept(), std::string(row.what) << ": ... and still not the target's files");
    }
    CHECK_MESSAGE(removeTree(joinPath({base, "لا يوجد"})).ok(), "a missing tree is no error");
}

// A reader of this program never stands in the way of a rename or a
// delete; a rename that another process blocks for a moment (a virus
// scanner, an indexer) is tried again for a short bounded time.
TEST_CASE("sharing") {
    const std::string dir = joinPath({tempRoot, "مشاركة"});
    (void)makeDirs(dir);
    const std::string a = joinPath({dir, "أ.json"}), b = joinPath({dir, "ب.json"});
    (void)writeFileAtomic(a, "old", 0644);
    {
        auto reading = openForReading(a);
        CHECK_MESSAGE(reading.ok(), "openForReading");
        CHECK_MESSAGE(renameFile(a, b).ok(), "a file being read can be renamed away");
        CHECK_MESSAGE(removeFile(b).ok(), "... and deleted");
    }

    const std::string target = joinPath({dir, "config.json"}), release = joinPath({dir, "release"});
    struct Row {
        const char* what;
        DWORD holdMs;  // when the holder lets go; 0: not within the rename's limit
        bool wantOk;
    };
    for (const Row& row : {Row{"a target held for a moment: the rename waits for it", 300, true},
                           Row{"a target held for good: the rename gives up with the system's error", 0, false}}) {
        (void)removeFile(release);
        (void)writeFileAtomic(target, "old", 0644);
        (void)writeFileAtomic(a, "new", 0644);
        ProcessSpec s = self({"--hold", target, release});
        s.out = Stdio::Pipe;
        auto holder = Process::start(s);
        if (!holder || readLine(*holder.value()) != "held") {
            CHECK_MESSAGE(false, std::string(row.what) << ": " << "the holder did not hold");
            continue;
        }
        std::optional<std::thread> letGo;
        if (row.holdMs) letGo.emplace([&] {
            Sleep(row.holdMs);
            (void)writeFileAtomic(release, "", 0644);
        });
        const ULONGLONG start = GetTickCount64();
        Status moved = renameFile(a, target);
        const ULONGLONG took = GetTickCount64() - start;
        if (letGo) letGo->join();
        (void)writeFileAtomic(release, "", 0644);
        (void)holder.value()->wait();
        CHECK_MESSAGE(moved.ok() == row.wantOk, std::string(row.what) << ": " << (moved ? "renamed" : moved.error().text));
        auto now = readFile(target);
        CHECK_SAME(std::string(row.what) + ": the target's content", (now ? now.value() : std::string("<error>")), (std::string(row.wantOk ? "new" : "old")));
        if (!row.wantOk)
            CHECK_MESSAGE((took >= static_cast<ULONGLONG>(renameRetryLimitMs) && took < static_cast<ULONGLONG>(renameRetryLimitMs) + 2000), (std::string(row.what) + ": within a bounded time") << ": " << (std::to_string(took) + " ms"));
    }
}

// ---- environment and home folder ----

TEST_CASE("getenv") {
    const std::string home = "C:\\Users\\أحمد محمد";
    {
        EnvScope e({{"USERPROFILE", home}, {"HOME", std::string("/should/not/be/used")}});
        CHECK_SAME("homeDir: USERPROFILE with Arabic letters", (homeDir()), home);
        CHECK_SAME("getEnv: the same variable, lower case name", (getEnv("userprofile")), home);
    }
    {
        EnvScope e({{"USERPROFILE", std::nullopt}});
        CHECK_SAME("homeDir: USERPROFILE unset", (homeDir()), (std::string()));
    }
    struct Row {
        const char* what;
        std::optional<std::string> value;
        std::string want;
    };
    const std::string longValue(32000, 'x');  // the system's limit is 32767 characters
    for (const Row& row : {Row{"unset", std::nullopt, ""}, Row{"set but empty", std::string(), ""},
                           Row{"Arabic", std::string("قيمة عربية"), "قيمة عربية"},
                           Row{"non-BMP", std::string("🎬🎞"), "🎬🎞"},
                           Row{"32000 characters", longValue, longValue}}) {
        EnvScope e({{"DV_TEST_VALUE", row.value}});
        CHECK_SAME(std::string("getEnv: ") + row.what, (getEnv("DV_TEST_VALUE")), row.want);
    }
}

// ---- data folders and the saved setting ----

TEST_CASE("dirs") {
    const std::string local = joinPath({tempRoot, "مستخدم", "AppData", "Local"});
    const std::string profile = joinPath({tempRoot, "مستخدم"});
    EnvScope e({{"LOCALAPPDATA", local}, {"USERPROFILE", profile}});
    initDirs();
    CHECK_SAME("initDirs: dataDir under LOCALAPPDATA", dataDir, (local + "\\Dorvala"));
    CHECK_SAME("initDirs: engineFolder", engineFolder, (local + "\\Dorvala\\engine"));
    auto st = statPath(engineFolder);
    CHECK_MESSAGE((st && st.value().isDir), "initDirs: both folders exist");

    // The system's Downloads folder, not USERPROFILE's "Downloads" (which
    // is wrong where it was moved or OneDrive keeps it).
    const std::string known = knownDownloadsFolder();
    CHECK_MESSAGE(!known.empty(), "knownDownloadsFolder: the system names one");
    CHECK_SAME("loadCfg: the default download folder, in the known Downloads", (loadCfg()), (known + "\\دورفالا"));
    for (const std::string& dir : {std::string("D:\\تنزيلات\\فيديوهات & أفلام"), std::string("\\\\server\\مشاركة\\x"),
                                   std::string("C:\\a\\b <c> \"d\"")}) {
        saveCfg(dir);
        CHECK_SAME("saveCfg then loadCfg: " + wt::show(dir), (loadCfg()), dir);
    }
    CHECK_MESSAGE(listed(dataDir, L"config.json"), "config.json is listed under its name");
}

// ---- paths, engine names, browser candidates ----

TEST_CASE("paths") {
    struct Row {
        std::vector<std::string> parts;
        std::string want;
    };
    const std::vector<Row> rows = {
        {{"C:\\Users\\أحمد\\AppData\\Local", "Dorvala"}, "C:\\Users\\أحمد\\AppData\\Local\\Dorvala"},
        {{"C:/Users/x/", "Dorvala", "engine"}, "C:\\Users\\x\\Dorvala\\engine"},
        {{"", "Microsoft", "Edge"}, "Microsoft\\Edge"},
        {{"C:\\a\\", "", "b"}, "C:\\a\\b"},
        {{"C:\\a\\b\\..\\c", "."}, "C:\\a\\c"},
        {{"\\\\server\\share", "مجلد"}, "\\\\server\\share\\مجلد"},
        {{"C:"}, "C:"},
        {{"C:\\"}, "C:\\"},
    };
    for (const auto& row : rows) CHECK_SAME("joinPath " + wt::show(row.parts), (joinPathFor(isWindows, row.parts)), row.want);
    CHECK_SAME("joinPath uses the Windows rule in this build", (joinPath({"a", "b"})), (std::string("a\\b")));
    CHECK_SAME("parentPath of a Windows path", (parentPath("C:\\Users\\أحمد\\v.mp4")), (std::string("C:\\Users\\أحمد")));

    engineFolder = "C:\\Users\\أحمد\\AppData\\Local\\Dorvala\\engine";
    CHECK_SAME("engineExe: yt-dlp", (engineExe("yt-dlp")), (engineFolder + "\\yt-dlp.exe"));
    CHECK_SAME("engineExe: ffmpeg", (engineExe("ffmpeg")), (engineFolder + "\\ffmpeg.exe"));
}

TEST_CASE("browser") {
    {
        auto env = [](const std::string& k) -> std::string {
            if (k == "ProgramFiles") return "C:\\Program Files";
            if (k == "ProgramFiles(x86)") return "C:\\Program Files (x86)\\";
            if (k == "LOCALAPPDATA") return "C:\\Users\\أحمد\\AppData\\Local";
            return "";
        };
        auto list = windowsBrowserCandidates(env);
        CHECK_SAME("windowsBrowserCandidates: Edge first, both system folders, then per user", (std::vector<std::string>(list.begin(), list.begin() + 4)), (std::vector<std::string>{ "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe", "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe", "C:\\Users\\أحمد\\AppData\\Local\\Microsoft\\Edge\\Application\\msedge.exe", "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", }));
        auto noX86 = [&](const std::string& k) { return k == "ProgramFiles(x86)" ? std::string() : env(k); };
        auto relative = windowsBrowserCandidates(noX86);
        CHECK_SAME("windowsBrowserCandidates: without ProgramFiles(x86), relative paths", (std::vector<std::string>{relative[0], relative[4]}), (std::vector<std::string>{"Microsoft\\Edge\\Application\\msedge.exe", "Google\\Chrome\\Application\\chrome.exe"}));
    }

    // App Paths through the real registry: a key of this run's own under
    // HKCU, removed afterwards. REG_EXPAND_SZ values come expanded.
    {
        const std::string exe = "dv-test-" + std::to_string(GetCurrentProcessId()) + ".exe";
        const std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + widen(exe);
        const std::wstring value = L"\"%SystemRoot%\\مجلد\\" + widen(exe) + L"\"";
        LSTATUS set = RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, REG_EXPAND_SZ, value.c_str(),
                                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        CHECK_MESSAGE(set == ERROR_SUCCESS, "App Paths: the test key is written" << ": " << (std::to_string(set)));
        const std::string windows = systemFolder([](LPWSTR b, UINT n) { return GetWindowsDirectoryW(b, n); });
        CHECK_SAME("App Paths: per user, expanded, without quotes", (appPathValue(readAppPath(true, exe))), (windows + "\\مجلد\\" + exe));
        CHECK_SAME("App Paths: nothing for the machine", (readAppPath(false, exe)), (std::string()));
        RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
        CHECK_SAME("App Paths: a missing key reads empty", (readAppPath(true, exe)), (std::string()));
    }
    // findBrowser against real folders through the real environment.
    const char* kEdge = "Microsoft\\Edge\\Application\\msedge.exe";
    const char* kChrome = "Google\\Chrome\\Application\\chrome.exe";
    const char* kBrave = "BraveSoftware\\Brave-Browser\\Application\\brave.exe";
    struct Place {
        const char* root;  // "pf", "pf86" or "local"
        const char* rel;
        bool asFolder;
    };
    struct Row {
        const char* what;
        std::vector<Place> present;
        std::string wantRoot, wantRel;  // empty: none found
    };
    const std::vector<Row> rows = {
        {"nothing installed", {}, "", ""},
        {"both Edges: the x86 one", {{"pf", kEdge, false}, {"pf86", kEdge, false}}, "pf86", kEdge},
        {"Edge before Chrome", {{"pf", kChrome, false}, {"pf", kEdge, false}}, "pf", kEdge},
        {"Chrome before Brave", {{"pf", kBrave, false}, {"local", kChrome, false}}, "local", kChrome},
        {"per-user Edge before Chrome", {{"pf", kChrome, false}, {"local", kEdge, false}}, "local", kEdge},
        {"per-user Brave when alone", {{"local", kBrave, false}}, "local", kBrave},
        {"Vivaldi when alone", {{"local", "Vivaldi\\Application\\vivaldi.exe", false}}, "local",
         "Vivaldi\\Application\\vivaldi.exe"},
        {"a folder named msedge.exe is skipped", {{"pf86", kEdge, true}, {"pf", kBrave, false}}, "pf", kBrave},
        {"Chromium's per-user build when alone", {{"local", "Chromium\\Application\\chrome.exe", false}}, "local",
         "Chromium\\Application\\chrome.exe"},
        {"Chromium before Vivaldi", {{"local", "Vivaldi\\Application\\vivaldi.exe", false},
                                     {"local", "Chromium\\Application\\chrome.exe", false}}, "local",
         "Chromium\\Application\\chrome.exe"},
        {"Opera GX when alone", {{"local", "Programs\\Opera GX\\opera.exe", false}}, "local",
         "Programs\\Opera GX\\opera.exe"},
        {"Opera before Opera GX", {{"local", "Programs\\Opera GX\\opera.exe", false},
                                   {"local", "Programs\\Opera\\opera.exe", false}}, "local",
         "Programs\\Opera\\opera.exe"},
        {"Yandex when alone", {{"local", "Yandex\\YandexBrowser\\Application\\browser.exe", false}}, "local",
         "Yandex\\YandexBrowser\\Application\\browser.exe"},
    };
    int n = 0;
    for (const auto& row : rows) {
        const std::string base = joinPath({tempRoot, "browsers " + std::to_string(n++)});
        auto rootOf = [&](const std::string& r) {
            return joinPath({base, r == "pf" ? "Program Files" : r == "pf86" ? "Program Files (x86)" : "أحمد\\Local"});
        };
        for (const auto& p : row.present) {
            std::string full = joinPath({rootOf(p.root), p.rel});
            if (p.asFolder) {
                (void)makeDirs(full);
            } else {
                (void)makeDirs(parentPath(full));
                (void)writeFileAtomic(full, "MZ", 0755);
            }
        }
        EnvScope e({{"ProgramFiles", rootOf("pf")}, {"ProgramFiles(x86)", rootOf("pf86")}, {"LOCALAPPDATA", rootOf("local")}});
        std::string want = row.wantRoot.empty() ? "" : joinPath({rootOf(row.wantRoot), row.wantRel});
        CHECK_SAME(std::string("findBrowser: ") + row.what, (findBrowser()), want);
    }
}

// ---- the hidden attribute of the program's helper names ----

TEST_CASE("hidden-names") {
    // A name without a dot: Wine reports dot names as hidden by itself.
    const std::string dir = joinPath({tempRoot, "مؤقت staging"});
    (void)makeDirs(dir);
    auto attrs = [&] { return GetFileAttributesW(filePathW(dir).c_str()); };
    CHECK_MESSAGE((attrs() != INVALID_FILE_ATTRIBUTES && !(attrs() & FILE_ATTRIBUTE_HIDDEN)), "a new folder is not hidden");
    Status first = hideOnWindows(dir);
    CHECK_MESSAGE(first.ok(), "hideOnWindows succeeds: " << (first ? "" : first.error().text));
    CHECK_MESSAGE(((attrs() & FILE_ATTRIBUTE_HIDDEN) && (attrs() & FILE_ATTRIBUTE_DIRECTORY)),
                  "the folder is hidden, and still a folder");
    CHECK_MESSAGE(hideOnWindows(dir).ok(), "hiding it again is no error");
    CHECK_MESSAGE((removeTree(dir).ok() && attrs() == INVALID_FILE_ATTRIBUTES), "a hidden folder is removed as any other");
    CHECK_MESSAGE(!hideOnWindows(dir).ok(), "a missing path is an error");
}

// A job's real staging folder, as Staging::make leaves it. Wine reports any
// dot name as hidden by itself, so the attribute is also read once the
// folder has a name without a dot: only a stored attribute travels along.
TEST_CASE("staging-hidden") {
    const std::string dir = joinPath({tempRoot, "مجلد التحميل staging"});
    REQUIRE(makeDirs(dir).ok());
    const auto attrs = [](const std::string& p) { return GetFileAttributesW(filePathW(p).c_str()); };
    std::string made;
    {
        Staging staging(dir, "5a5a5a5a");
        Status s = staging.make();
        REQUIRE_MESSAGE(s.ok(), "Staging::make: " << (s ? "" : s.error().text));
        made = staging.path();
        CHECK_SAME("the staging folder's name", made, joinPath({dir, ".dorvala-5a5a5a5a"}));
        CHECK_MESSAGE(((attrs(made) & FILE_ATTRIBUTE_HIDDEN) && (attrs(made) & FILE_ATTRIBUTE_DIRECTORY)),
                      "the staging folder is hidden");
        staging.keep();  // lets go of its lock, so that the folder can be renamed
    }
    const std::string plain = joinPath({dir, "staging without a dot"});
    REQUIRE(MoveFileW(filePathW(made).c_str(), filePathW(plain).c_str()));
    CHECK_MESSAGE((attrs(plain) != INVALID_FILE_ATTRIBUTES && (attrs(plain) & FILE_ATTRIBUTE_HIDDEN)),
                  "the attribute is stored on the folder, not read from its name");
    const std::string control = joinPath({dir, ".dorvala-control"});
    REQUIRE(makeDir(control).ok());
    REQUIRE(MoveFileW(filePathW(control).c_str(), filePathW(joinPath({dir, "control"})).c_str()));
    CHECK_MESSAGE(!(attrs(joinPath({dir, "control"})) & FILE_ATTRIBUTE_HIDDEN),
                  "a dot folder made without the attribute shows once renamed (else this check shows nothing)");
    CHECK(removeTree(dir).ok());
}

// ---- error texts ----

bool validUtf8(std::string_view s) {
    return s.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()),
                                            nullptr, 0) > 0;
}

// The system's wording for an error, straight from the UTF-16 API.
std::string systemWording(DWORD code) {
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
    std::string text = n && buf ? trimSpace(narrow(std::wstring(buf, n))) : "";
    if (buf) LocalFree(buf);
    return text;
}

// Error texts end up in Arabic sentences shown in the page and in the
// message box, so they must be UTF-8 whatever the system's language. The Wine
// tests run this under an Arabic locale, where the system's messages are
// Arabic and its ANSI code page is 1256.
TEST_CASE("errors") {
    for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}) {
        SetLastError(code);
        std::string text = lastErrorText();
        std::string want = systemWording(code);
        CHECK_MESSAGE(validUtf8(text), ("lastErrorText " + std::to_string(code) + " is UTF-8") << ": " << (wt::show(text)));
        CHECK_MESSAGE((!text.empty() && startsWith(want, text)), ("lastErrorText " + std::to_string(code) + " is the system's wording") << ": " << ("got " + wt::show(text) + ", system " + wt::show(want)));
    }
    struct Row {
        const char* what;
        std::string text;
    };
    const std::string blocker = joinPath({tempRoot, "ملف عادي"});
    (void)writeFileAtomic(blocker, "x", 0644);
    ProcessSpec missing;
    missing.exe = joinPath({tempRoot, "مفقود.exe"});
    auto p = Process::start(missing);
    auto st = statPath(joinPath({tempRoot, "مفقود", "x"}));
    auto made = makeDirs(joinPath({blocker, "تحت ملف"}));
    auto renamed = renameFile(joinPath({tempRoot, "مفقود"}), joinPath({tempRoot, "x"}));
    auto opened = OutFile::create(joinPath({tempRoot, "مفقود", "x.part"}), 0755);
    for (const Row& row : {Row{"start failure", p ? "" : p.error().text}, Row{"statPath", st ? "" : st.error().text},
                           Row{"makeDirs under a file", made ? "" : made.error().text},
                           Row{"renameFile", renamed ? "" : renamed.error().text},
                           Row{"OutFile::create", opened ? "" : opened.error().text}}) {
        CHECK_MESSAGE((!row.text.empty() && validUtf8(row.text)), (std::string("error text of ") + row.what + " is UTF-8") << ": " << (wt::show(row.text)));
    }
}

// ---- text at the API boundary ----

TEST_CASE("text") {
    struct Row {
        std::string utf8;
        std::wstring utf16;
    };
    for (const Row& row : {Row{"", L""}, Row{"ascii", L"ascii"}, Row{"دورفالا", L"\u062f\u0648\u0631\u0641\u0627\u0644\u0627"},
                           Row{"🎬", L"\U0001F3AC"}, Row{std::string("a\0b", 3), std::wstring(L"a\0b", 3)}}) {
        CHECK_MESSAGE(widen(row.utf8) == row.utf16, ("widen " + wt::show(row.utf8)));
        CHECK_SAME("narrow back to " + wt::show(row.utf8), (narrow(row.utf16)), row.utf8);
    }
}

// ---- desktop notifications ----

// The processes this one started that are running now.
std::vector<DWORD> childProcesses() {
    std::vector<DWORD> out;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return out;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e)) {
        if (e.th32ParentProcessID == GetCurrentProcessId()) out.push_back(e.th32ProcessID);
    }
    CloseHandle(snap);
    return out;
}

// A tray call of that kind for that window whose data holds every text.
bool trayCalled(const std::vector<wt::TrayCall>& calls, DWORD message, HWND owner,
                const std::vector<std::wstring>& texts = {}) {
    for (const auto& c : calls) {
        if (c.message != message || c.owner != owner) continue;
        bool all = true;
        for (const auto& t : texts) all = all && c.payload.find(t) != std::wstring::npos;
        if (all) return true;
    }
    return false;
}

// The notification-area balloon is made in this process: a hidden window of
// its own class that owns the icon, made at the first notification and gone
// after endNotifications, and no child process (no shell, no script host).
// The icon is added with the texts as UTF-16, changed by a later
// notification (an over-long text cut to the balloon's 255 units) and
// deleted at the end. A click on the balloon reaches the latest
// notification's onClick, off the window's thread. What the balloon looks
// like needs a real desktop (README).
TEST_CASE("notify") {
    const std::wstring windowClass(notify::windowClass);
    auto findWindow = [&] { return FindWindowW(windowClass.c_str(), nullptr); };
    REQUIRE_MESSAGE(findWindow() == nullptr, "no notification window before the first notification");
    wt::StandInTray tray;
    if (!tray.active()) MESSAGE("the system's own notification area takes the calls: only their results are checked");
    const std::vector<DWORD> childrenBefore = childProcesses();

    int staleClicks = 0;
    const std::string title = "دورفالا", text = "التحميلات خلصت. الملفات مستنياك.";
    Status first = showNotification(title, text, [&] { ++staleClicks; });
    CHECK_MESSAGE(first.ok(), "the first notification is shown: " << (first ? "" : first.error().text));
    const HWND window = findWindow();
    REQUIRE_MESSAGE(window != nullptr, "the hidden window that owns the icon exists");
    CHECK_MESSAGE(!IsWindowVisible(window), "and is never shown");
    CHECK_MESSAGE(GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId(), "it lives on a thread of its own");
    if (tray.active()) {
        CHECK_MESSAGE(trayCalled(tray.calls(), NIM_ADD, window, {widen(title), widen(text)}),
                      "the icon is added with the title and the text");
    }

    HANDLE clicked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Status second = showNotification(title, std::string(2000, 'x') + "🎬", [clicked] { SetEvent(clicked); });
    CHECK_MESSAGE(second.ok(), "a second notification changes the same icon: " << (second ? "" : second.error().text));
    CHECK_MESSAGE(findWindow() == window, "through the same window");
    if (tray.active()) {
        const auto calls = tray.calls();
        CHECK_MESSAGE(trayCalled(calls, NIM_MODIFY, window, {std::wstring(255, L'x') + L'\0'}),
                      "an over-long text is cut to what the balloon holds");
        CHECK_MESSAGE(!trayCalled(calls, NIM_MODIFY, window, {std::wstring(256, L'x')}), "and not beyond");
    }
    CHECK_MESSAGE(childProcesses() == childrenBefore, "no child process was started");

    // What the shell sends (NOTIFYICON_VERSION_4: the event in the low word,
    // the icon's id in the high word): a balloon that timed out, then a click.
    PostMessageW(window, notify::iconMessage, 0, MAKELPARAM(NIN_BALLOONTIMEOUT, 1));
    PostMessageW(window, notify::iconMessage, 0, MAKELPARAM(NIN_BALLOONUSERCLICK, 1));
    CHECK_MESSAGE(WaitForSingleObject(clicked, kEndWaitMs) == WAIT_OBJECT_0, "a click runs the latest onClick");
    CHECK_MESSAGE(staleClicks == 0, "and not the one of the notification before");
    CloseHandle(clicked);

    endNotifications();
    CHECK_MESSAGE(findWindow() == nullptr, "the window is gone after endNotifications");
    if (tray.active()) CHECK_MESSAGE(trayCalled(tray.calls(), NIM_DELETE, window), "and the icon was deleted");
    Status late = showNotification(title, "بعد النهاية", {});
    CHECK_MESSAGE(!late.ok(), "a notification after the end is refused");
    endNotifications();  // a second end is harmless
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (int status = wt::runChildMode(argc, argv); status >= 0) return status;
    if (argc >= 2 && std::wstring(argv[1]) == L"--kill-trees") return killTreesChild();

    selfExe = selfPath();
    tempRoot = makeTempRoot();
    // doctest reads its options (-tc=NAME, -s, ...) from UTF-8 arguments.
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(narrow(argv[i]));
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    doctest::Context ctx;
    ctx.setOption("no-colors", true);
    ctx.applyCommandLine(static_cast<int>(argp.size()), argp.data());
    const int status = ctx.run();
    std::error_code ec;
    std::filesystem::remove_all(fsPath(tempRoot), ec);
    return status;
}
