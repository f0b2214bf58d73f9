// Windows-only behaviour, run for real: command lines through CreateProcessW,
// programs of the system by their bare names, child processes with pipes,
// environment, job objects, the hidden flag and handle inheritance, the
// engine children's own temporary folders, Arabic and over-long paths
// through the file and environment layers, renames against a file held by
// another process, error texts, path joining, the browser candidates and
// App Paths, and the data folders.
//
//   dv_windows_tests.exe [FILTER]     runs the groups whose name holds FILTER
//
// The process checks start this same program in one of its child modes
// (children.h). Everything is written under a fresh folder in the system's
// temporary folder, whose name holds spaces and Arabic letters.
#include <winsock2.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/dirs.h"
#include "desktop/browser.h"
#include "engine/runner.h"
#include "platform/context.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tests/windows/children.h"
#include "tests/windows/harness.h"

using namespace dv;
using wt::Checks;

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

void checkEcho(Checks& c, const std::string& name, const ProcessSpec& spec, const std::string& wantExe) {
    Run r = runChild(spec);
    if (!r.started) return c.check(name, false, "start failed: " + r.startError);
    wt::EchoedArgs e = wt::parseEcho(r.c.out);
    if (!e.ok) return c.check(name, false, "unreadable echo " + wt::show(r.c.out) + ", stderr " + wt::show(r.c.err));
    std::vector<std::string> want = {wantExe};
    want.insert(want.end(), spec.args.begin(), spec.args.end());
    c.eq(name + " (CommandLineToArgvW)", e.shell, want);
    c.eq(name + " (C runtime argv)", e.crt, want);
}

void quotingTests(Checks& c) {
    for (const auto& arg : argumentRows) checkEcho(c, "argument " + wt::show(arg), self({"--echo-args", arg}), selfExe);

    std::vector<std::string> all = {"--echo-args"};
    all.insert(all.end(), argumentRows.begin(), argumentRows.end());
    checkEcho(c, "all arguments on one command line", self(all), selfExe);

    // The program's own path holds spaces, parentheses and Arabic letters:
    // its name on the command line is quoted by the simpler rule for names.
    std::string dir = joinPath({tempRoot, "برنامج (x86) & co"});
    std::string copy = joinPath({dir, "dv tests.exe"});
    (void)makeDirs(dir);
    bool copied = CopyFileW(widen(selfExe).c_str(), widen(copy).c_str(), FALSE) != 0;
    c.check("copy of the test program into an Arabic folder", copied, lastErrorText());
    if (copied) {
        ProcessSpec s = self(all);
        s.exe = copy;
        checkEcho(c, "program in a folder with spaces and Arabic", s, copy);
    }

    // A bare name is a program of the system, from the system folders alone:
    // a copy beside this program (in Downloads, say) or on PATH never stands
    // in for powershell.exe or explorer.exe.
    ProcessSpec bare = self({"--echo-args", "x y"});
    bare.exe = baseName(selfExe);
    c.check("a bare name beside the program does not start", !Process::start(bare).ok());
    const std::string oldPath = getEnv("PATH");
    SetEnvironmentVariableW(L"PATH", widen(parentPathFor(true, selfExe) + ";" + oldPath).c_str());
    auto onPath = Process::start(bare);
    c.check("a bare name on PATH but not in the system folders does not start", !onPath.ok(),
            onPath ? "it started" : onPath.error().text);
    SetEnvironmentVariableW(L"PATH", widen(oldPath).c_str());
}

std::string systemFolder(UINT (*get)(LPWSTR, UINT)) {
    wchar_t buf[MAX_PATH + 1];
    UINT n = get(buf, MAX_PATH + 1);
    return narrow(std::wstring(buf, n));
}

void systemProgramTests(Checks& c) {
    const std::string sys = systemFolder([](LPWSTR b, UINT n) { return GetSystemDirectoryW(b, n); });
    const std::string win = systemFolder([](LPWSTR b, UINT n) { return GetWindowsDirectoryW(b, n); });
    c.eq("explorer.exe from the Windows folder", systemProgramPath("explorer.exe"), win + "\\explorer.exe");
    c.eq("powershell.exe from System32\\WindowsPowerShell\\v1.0", systemProgramPath("powershell.exe"),
         sys + "\\WindowsPowerShell\\v1.0\\powershell.exe");
    c.eq("rundll32 from System32, with .exe", systemProgramPath("rundll32"), sys + "\\rundll32.exe");
    c.eq("any letter case", systemProgramPath("Explorer.EXE"), win + "\\Explorer.EXE");
    ProcessSpec s;
    s.exe = "cmd.exe";
    s.args = {"/c", "exit", "7"};
    Run r = runChild(s);
    c.check("a system program starts by its bare name", r.started, r.startError);
    c.eq("a system program by its bare name: its status", r.c.exit.code, 7);
}

// ---- child processes ----

void processTests(Checks& c) {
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
        c.check("both pipes deliver every byte unchanged (stdout)", r.c.out == wantOut,
                "got " + std::to_string(r.c.out.size()) + " bytes");
        c.check("both pipes deliver every byte unchanged (stderr)", r.c.err == wantErr,
                "got " + std::to_string(r.c.err.size()) + " bytes");
        c.eq("exit status through the pipes run", r.c.exit.code, 7);
    }
    {
        ProcessSpec s = self({"--null-stdio"});
        auto p = Process::start(s);  // stdin, stdout and stderr on the null device
        c.check("start with every stream on the null device", p.ok(), p ? "" : p.error().text);
        if (p) c.eq("null device: empty stdin, writable stdout", p.value()->wait().code, 0);
    }
    for (int code : {0, 1, 42, 259, 255}) {
        Run r = runChild(self({"--exit", std::to_string(code)}));
        c.eq("exit status " + std::to_string(code), r.c.exit.code, code);
    }
    for (const std::string& missing :
         {joinPath({tempRoot, "لا يوجد.exe"}), std::string("dv-no-such-program-here.exe")}) {
        ProcessSpec s;
        s.exe = missing;
        auto p = Process::start(s);
        c.check("start failure is an error value: " + wt::show(missing), !p.ok() && startsWith(p.error().text, "exec "),
                p ? "it started" : wt::show(p.error().text));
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

void environmentTests(Checks& c) {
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
        c.eq(std::string("environment: ") + row.what, value, row.want);
        c.eq(std::string("environment: ") + row.what + " (entries)", count, std::to_string(row.wantCount));
    }
}

void hiddenTests(Checks& c) {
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
        c.check(std::string("hidden flag ") + (row.hidden ? "set" : "unset") + ": " + row.wantPrefix,
                startsWith(r.c.out, row.wantPrefix), "got " + wt::show(r.c.out));
    }
    // The rule as the engine runner applies it.
    ProcessSpec s = hiddenChild(selfExe, {"--startup-info"});
    Run r = runChild(s);
    c.eq("engine children follow the hidden rule", r.c.out, hiddenWant);

    // A yt-dlp child also finds the engine folder first on its search path
    // (deno.exe lies there), and the program's own search path after it.
    const std::string savedFolder = engineFolder;
    engineFolder = "C:\\Users\\أحمد\\AppData\\Local\\Dorvala\\engine";
    ProcessSpec y = ytdlpChild({"--print-env", "PATH"});
    y.exe = selfExe;
    Run ry = runChild(y);
    c.eq("yt-dlp children: the engine folder first on PATH", ry.c.out.substr(0, ry.c.out.find('\0')),
         engineFolder + ";" + getEnv("PATH"));
    Run rh = runChild([&] {
        ProcessSpec h = ytdlpChild({"--startup-info"});
        h.exe = selfExe;
        return h;
    }());
    c.eq("yt-dlp children follow the hidden rule", rh.c.out, hiddenWant);
    engineFolder = savedFolder;
}

void treeTests(Checks& c) {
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
            c.check(std::string("tree: ") + row.what, false, p.error().text);
            continue;
        }
        std::vector<DWORD> ids = pids(readLine(*p.value()));
        if (ids.size() != 2) {
            c.check(std::string("tree: ") + row.what + ": ids", false, "no process ids from the child");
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
        if (p.value()) c.eq(std::string("tree: ") + row.what + ": wait() sees status 1", p.value()->wait().code, 1);
        bound.reset();
        // TerminateJobObject ends them with status 1; closing a kill-on-close
        // job ends them with a status of the system's choosing (0 under Wine),
        // so there only the end itself is checked.
        std::string want = row.how == End::Destroy ? "ended" : "1";
        auto seen = [&](const Watched& w) {
            auto status = w.endStatus();
            return row.how == End::Destroy && status ? std::string("ended") : showStatus(status);
        };
        c.eq(std::string("tree: ") + row.what + ": child ended by its job", seen(child), want);
        c.eq(std::string("tree: ") + row.what + ": grandchild ended with it", seen(grand), want);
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
            c.check(std::string("after its Process: ") + row.what, false, p ? lastErrorText() : p.error().text);
            if (ev) CloseHandle(ev);
            continue;
        }
        std::vector<DWORD> ids = pids(readLine(*p.value()));
        Watched child(ids.empty() ? 0 : ids[0]);
        if (row.detach) p.value()->detach();
        p.value().reset();
        SetEvent(ev);  // only a child still alive can see this and end with 6
        c.eq(std::string("after its Process: ") + row.what, showStatus(child.endStatus()), std::string(row.want));
        CloseHandle(ev);
    }
}

// Every engine child: UTF-8 output from Python, and a temporary folder of
// its own that goes with it, whatever it left there. A one-file yt-dlp.exe
// unpacks itself into "%TEMP%\\_MEIxxxx" on every run and removes that only
// when it ends in order; the "--unpack-and-sleep" child does the same.
void childTempTests(Checks& c) {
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
    c.check("an engine child's TEMP is a folder of its own", !temp[0].empty() && temp[0] != sharedTemp,
            wt::show(temp[0]));
    c.check("... under the system's temporary folder", startsWith(temp[0], sharedTemp + "\\"), wt::show(temp[0]));
    c.check("... and TMP a fresh one like it", !temp[1].empty() && temp[1] != temp[0], wt::show(temp[1]));
    c.check("... gone once the child has ended", !statPath(temp[0]).ok() && !statPath(temp[1]).ok());
    Run enc = runChild(hiddenChild(selfExe, {"--print-env", "PYTHONIOENCODING"}));
    c.eq("an engine child is told to write UTF-8", enc.c.out.substr(0, enc.c.out.find('\0')), std::string("utf-8"));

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
            c.check(row.what, false, p.error().text);
            continue;
        }
        const std::string unpacked = readLine(*p.value());
        const bool there = statPath(joinPath({unpacked, "python311.dll"})).ok();
        p.value()->kill();
        (void)p.value()->wait();
        const bool left = statPath(unpacked).ok();
        c.check(std::string(row.what) + " (it had unpacked)", there, wt::show(unpacked));
        c.eq(row.what, left, row.wantLeft);
        if (row.ownTemp) c.check(std::string(row.what) + " (its folder too)", !statPath(parentPath(unpacked)).ok());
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

void endTests(Checks& c) {
    Run r = runChild(self({"--kill-trees"}));
    c.eq("killChildTrees ends every tree and nothing else (failed checks as bits)", r.c.exit.code, 0);
}

// Only the three standard handles may reach a child. The server's sockets
// are inheritable (Boost.Asio makes them so), and a child that inherited the
// listening socket would hold the port after the program ended: the browser
// outlives the program by design. A listening socket made the same way is
// closed here while a child runs; the port must then refuse connections.
void inheritanceTests(Checks& c) {
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return c.check("WSAStartup", false);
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
            c.check(std::string("listening socket for ") + row.what, false, std::to_string(WSAGetLastError()));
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
        c.check(std::string("the port is free once closed while ") + row.what + " runs", p.ok() && !accepted,
                p ? "the child holds the listening socket" : p.error().text);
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

void fileTests(Checks& c) {
    const std::string root = joinPath({tempRoot, "ملفات"});
    const std::string nested = joinPath({root, "مجلد أول", "مجلد ثان (2)", "دورفالا"});
    c.check("makeDirs: nested Arabic folders", makeDirs(nested).ok());
    c.check("makeDirs: again on an existing folder", makeDirs(nested).ok());
    c.check("the folder is listed under its UTF-16 name", listed(joinPath({root, "مجلد أول"}), L"مجلد ثان (2)"));
    auto st = statPath(nested);
    c.check("statPath: an Arabic folder is a folder", st && st.value().isDir);

    // Bytes that a text-mode stream would change: CR, LF, Ctrl-Z, NUL.
    const std::string data = std::string("line one\r\nline two\n\x1a after ctrl-z \0 nul ", 30) + "نص عربي";
    const std::string file = joinPath({nested, "الإعدادات.json"});
    c.check("writeFileAtomic: new file", writeFileAtomic(file, data, 0644).ok());
    auto back = readFile(file);
    c.eq("readFile: the same bytes back", back ? back.value() : std::string("<error>"), data);
    auto fst = statPath(file);
    c.check("statPath: size and kind of the file", fst && !fst.value().isDir && fst.value().size == data.size());
    c.check("the file is listed under its UTF-16 name", listed(nested, L"الإعدادات.json"));

    c.check("writeFileAtomic: over an existing file", writeFileAtomic(file, "second", 0644).ok());
    back = readFile(file);
    c.eq("readFile: the second content", back ? back.value() : std::string("<error>"), std::string("second"));
    c.eq("no temporary files are left behind", listNames(nested).size(), size_t{1});

    const std::string other = joinPath({nested, "ملف آخر.part"});
    (void)writeFileAtomic(other, "new content", 0755);
    c.check("renameFile: over an existing file", renameFile(other, file).ok());
    back = readFile(file);
    c.eq("renameFile: the target holds the moved content", back ? back.value() : std::string("<error>"),
         std::string("new content"));
    c.check("renameFile: the source is gone", !statPath(other).ok());

    auto out = OutFile::create(joinPath({nested, "محرك.exe.part"}), 0755);
    c.check("OutFile: create in an Arabic folder", out.ok(), out ? "" : out.error().text);
    if (out) {
        c.check("OutFile: write", out.value().write("MZ", 2).ok());
        out.value().close();
    }
    auto bad = OutFile::create(joinPath({root, "لا يوجد", "x.part"}), 0755);
    c.check("OutFile: a missing folder is an error value", !bad.ok());

    auto lock = FileLock::acquire(joinPath({nested, ".قفل"}));
    c.check("FileLock on an Arabic path", lock.ok(), lock ? "" : lock.error().text);

    c.check("removeFile", removeFile(file).ok() && !statPath(file).ok());
    c.check("statPath: a missing file is an error", !statPath(joinPath({nested, "مفقود"})).ok());
}

// Paths past MAX_PATH: a download folder of some 300 characters of Arabic
// names, through every file call of the program.
void longPathTests(Checks& c) {
    const std::string top = joinPath({tempRoot, "مجلد طويل"});
    std::string dir = top;
    for (int i = 1; widen(dir).size() < 300; ++i) dir = joinPath({dir, "مجلد التنزيلات العربية رقم " + std::to_string(i)});
    c.check("the folder is longer than MAX_PATH", widen(dir).size() >= 300, std::to_string(widen(dir).size()));
    c.check("makeDirs: a 300-character Arabic folder", makeDirs(dir).ok());
    auto st = statPath(dir);
    c.check("statPath: it is a folder", st && st.value().isDir);
    const std::string file = joinPath({dir, "فيديو طويل الاسم.mp4"});
    c.check("writeFileAtomic in it", writeFileAtomic(file, "محتوى", 0644).ok());
    auto back = readFile(file);
    c.eq("readFile from it", back ? back.value() : std::string("<error>"), std::string("محتوى"));
    auto regular = readRegularFile(file, 1024);
    c.eq("readRegularFile from it", regular ? regular.value() : std::string("<error>"), std::string("محتوى"));
    const std::string moved = joinPath({dir, "منقول.mp4"});
    c.check("renameFile in it", renameFile(file, moved).ok() && statPath(moved).ok() && !statPath(file).ok());
    auto out = OutFile::create(joinPath({dir, "yt-dlp.exe.part"}), 0755);
    c.check("OutFile::create in it", out.ok(), out ? "" : out.error().text);
    if (out) out.value().close();
    {
        auto lock = FileLock::acquire(joinPath({dir, ".extract.lock"}));
        c.check("FileLock in it", lock.ok(), lock ? "" : lock.error().text);
    }
    c.check("removeFile in it", removeFile(moved).ok() && !statPath(moved).ok());
    c.check("removeTree takes it all", removeTree(top).ok() && !statPath(top).ok());
}

// A reader of this program never stands in the way of a rename or a
// delete; a rename that another process blocks for a moment (a virus
// scanner, an indexer) is tried again for a short bounded time.
void sharingTests(Checks& c) {
    const std::string dir = joinPath({tempRoot, "مشاركة"});
    (void)makeDirs(dir);
    const std::string a = joinPath({dir, "أ.json"}), b = joinPath({dir, "ب.json"});
    (void)writeFileAtomic(a, "old", 0644);
    {
        auto reading = openForReading(a);
        c.check("openForReading", reading.ok());
        c.check("a file being read can be renamed away", renameFile(a, b).ok());
        c.check("... and deleted", removeFile(b).ok());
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
            c.check(row.what, false, "the holder did not hold");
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
        c.check(row.what, moved.ok() == row.wantOk, moved ? "renamed" : moved.error().text);
        auto now = readFile(target);
        c.eq(std::string(row.what) + ": the target's content", now ? now.value() : std::string("<error>"),
             std::string(row.wantOk ? "new" : "old"));
        if (!row.wantOk)
            c.check(std::string(row.what) + ": within a bounded time",
                    took >= static_cast<ULONGLONG>(renameRetryLimitMs) && took < static_cast<ULONGLONG>(renameRetryLimitMs) + 2000,
                    std::to_string(took) + " ms");
    }
}

// ---- environment and home folder ----

void envTests(Checks& c) {
    const std::string home = "C:\\Users\\أحمد محمد";
    {
        EnvScope e({{"USERPROFILE", home}, {"HOME", std::string("/should/not/be/used")}});
        c.eq("homeDir: USERPROFILE with Arabic letters", homeDir(), home);
        c.eq("getEnv: the same variable, lower case name", getEnv("userprofile"), home);
    }
    {
        EnvScope e({{"USERPROFILE", std::nullopt}});
        c.eq("homeDir: USERPROFILE unset", homeDir(), std::string());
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
        c.eq(std::string("getEnv: ") + row.what, getEnv("DV_TEST_VALUE"), row.want);
    }
}

// ---- data folders and the saved setting ----

void dirsTests(Checks& c) {
    const std::string local = joinPath({tempRoot, "مستخدم", "AppData", "Local"});
    const std::string profile = joinPath({tempRoot, "مستخدم"});
    EnvScope e({{"LOCALAPPDATA", local}, {"USERPROFILE", profile}});
    initDirs();
    c.eq("initDirs: dataDir under LOCALAPPDATA", dataDir, local + "\\Dorvala");
    c.eq("initDirs: engineFolder", engineFolder, local + "\\Dorvala\\engine");
    auto st = statPath(engineFolder);
    c.check("initDirs: both folders exist", st && st.value().isDir);

    // The system's Downloads folder, not USERPROFILE's "Downloads" (which
    // is wrong where it was moved or OneDrive keeps it).
    const std::string known = knownDownloadsFolder();
    c.check("knownDownloadsFolder: the system names one", !known.empty());
    c.eq("loadCfg: the default download folder, in the known Downloads", loadCfg(), known + "\\دورفالا");
    for (const std::string& dir : {std::string("D:\\تنزيلات\\فيديوهات & أفلام"), std::string("\\\\server\\مشاركة\\x"),
                                   std::string("C:\\a\\b <c> \"d\"")}) {
        saveCfg(dir);
        c.eq("saveCfg then loadCfg: " + wt::show(dir), loadCfg(), dir);
    }
    c.check("config.json is listed under its name", listed(dataDir, L"config.json"));
}

// ---- paths, engine names, browser candidates ----

void pathTests(Checks& c) {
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
    for (const auto& row : rows) c.eq("joinPath " + wt::show(row.parts), joinPathFor(isWindows, row.parts), row.want);
    c.eq("joinPath uses the Windows rule in this build", joinPath({"a", "b"}), std::string("a\\b"));
    c.eq("parentPath of a Windows path", parentPath("C:\\Users\\أحمد\\v.mp4"), std::string("C:\\Users\\أحمد"));

    engineFolder = "C:\\Users\\أحمد\\AppData\\Local\\Dorvala\\engine";
    c.eq("engineExe: yt-dlp", engineExe("yt-dlp"), engineFolder + "\\yt-dlp.exe");
    c.eq("engineExe: ffmpeg", engineExe("ffmpeg"), engineFolder + "\\ffmpeg.exe");
}

void browserTests(Checks& c) {
    {
        auto env = [](const std::string& k) -> std::string {
            if (k == "ProgramFiles") return "C:\\Program Files";
            if (k == "ProgramFiles(x86)") return "C:\\Program Files (x86)\\";
            if (k == "LOCALAPPDATA") return "C:\\Users\\أحمد\\AppData\\Local";
            return "";
        };
        auto list = windowsBrowserCandidates(env);
        c.eq("windowsBrowserCandidates: Edge first, both system folders, then per user",
             std::vector<std::string>(list.begin(), list.begin() + 4),
             std::vector<std::string>{
                 "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
                 "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe",
                 "C:\\Users\\أحمد\\AppData\\Local\\Microsoft\\Edge\\Application\\msedge.exe",
                 "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
             });
        auto noX86 = [&](const std::string& k) { return k == "ProgramFiles(x86)" ? std::string() : env(k); };
        auto relative = windowsBrowserCandidates(noX86);
        c.eq("windowsBrowserCandidates: without ProgramFiles(x86), relative paths",
             std::vector<std::string>{relative[0], relative[4]},
             std::vector<std::string>{"Microsoft\\Edge\\Application\\msedge.exe",
                                      "Google\\Chrome\\Application\\chrome.exe"});
    }

    // App Paths through the real registry: a key of this run's own under
    // HKCU, removed afterwards. REG_EXPAND_SZ values come expanded.
    {
        const std::string exe = "dv-test-" + std::to_string(GetCurrentProcessId()) + ".exe";
        const std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + widen(exe);
        const std::wstring value = L"\"%SystemRoot%\\مجلد\\" + widen(exe) + L"\"";
        LSTATUS set = RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, REG_EXPAND_SZ, value.c_str(),
                                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        c.check("App Paths: the test key is written", set == ERROR_SUCCESS, std::to_string(set));
        const std::string windows = systemFolder([](LPWSTR b, UINT n) { return GetWindowsDirectoryW(b, n); });
        c.eq("App Paths: per user, expanded, without quotes", appPathValue(readAppPath(true, exe)),
             windows + "\\مجلد\\" + exe);
        c.eq("App Paths: nothing for the machine", readAppPath(false, exe), std::string());
        RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
        c.eq("App Paths: a missing key reads empty", readAppPath(true, exe), std::string());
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
        c.eq(std::string("findBrowser: ") + row.what, findBrowser(), want);
    }
}

// ---- the hidden attribute of the program's helper names ----

void hiddenNameTests(Checks& c) {
    // A name without a dot: Wine reports dot names as hidden by itself.
    const std::string dir = joinPath({tempRoot, "مؤقت staging"});
    (void)makeDirs(dir);
    auto attrs = [&] { return GetFileAttributesW(filePathW(dir).c_str()); };
    c.check("a new folder is not hidden", attrs() != INVALID_FILE_ATTRIBUTES && !(attrs() & FILE_ATTRIBUTE_HIDDEN));
    Status first = hideOnWindows(dir);
    c.check("hideOnWindows succeeds", first.ok(), first ? "" : first.error().text);
    c.check("the folder is hidden, and still a folder",
            (attrs() & FILE_ATTRIBUTE_HIDDEN) && (attrs() & FILE_ATTRIBUTE_DIRECTORY));
    c.check("hiding it again is no error", hideOnWindows(dir).ok());
    c.check("a hidden folder is removed as any other", removeTree(dir).ok() && attrs() == INVALID_FILE_ATTRIBUTES);
    c.check("a missing path is an error", !hideOnWindows(dir).ok());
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
void errorTextTests(Checks& c) {
    for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}) {
        SetLastError(code);
        std::string text = lastErrorText();
        std::string want = systemWording(code);
        c.check("lastErrorText " + std::to_string(code) + " is UTF-8", validUtf8(text), wt::show(text));
        c.check("lastErrorText " + std::to_string(code) + " is the system's wording",
                !text.empty() && startsWith(want, text), "got " + wt::show(text) + ", system " + wt::show(want));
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
        c.check(std::string("error text of ") + row.what + " is UTF-8", !row.text.empty() && validUtf8(row.text),
                wt::show(row.text));
    }
}

// ---- text at the API boundary ----

void textTests(Checks& c) {
    struct Row {
        std::string utf8;
        std::wstring utf16;
    };
    for (const Row& row : {Row{"", L""}, Row{"ascii", L"ascii"}, Row{"دورفالا", L"\u062f\u0648\u0631\u0641\u0627\u0644\u0627"},
                           Row{"🎬", L"\U0001F3AC"}, Row{std::string("a\0b", 3), std::wstring(L"a\0b", 3)}}) {
        c.check("widen " + wt::show(row.utf8), widen(row.utf8) == row.utf16);
        c.eq("narrow back to " + wt::show(row.utf8), narrow(row.utf16), row.utf8);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (int status = wt::runChildMode(argc, argv); status >= 0) return status;
    if (argc >= 2 && std::wstring(argv[1]) == L"--kill-trees") return killTreesChild();

    selfExe = selfPath();
    tempRoot = makeTempRoot();
    std::string filter = argc >= 2 ? narrow(argv[1]) : "";
    int status = wt::runGroups(
        {
            {"quoting", quotingTests},
            {"system-programs", systemProgramTests},
            {"process", processTests},
            {"child-env", environmentTests},
            {"hidden", hiddenTests},
            {"tree", treeTests},
            {"child-temp", childTempTests},
            {"end", endTests},
            {"inherit", inheritanceTests},
            {"files", fileTests},
            {"long-paths", longPathTests},
            {"sharing", sharingTests},
            {"getenv", envTests},
            {"dirs", dirsTests},
            {"paths", pathTests},
            {"browser", browserTests},
            {"hidden-names", hiddenNameTests},
            {"errors", errorTextTests},
            {"text", textTests},
        },
        filter);
    std::error_code ec;
    std::filesystem::remove_all(fsPath(tempRoot), ec);
    return status;
}
