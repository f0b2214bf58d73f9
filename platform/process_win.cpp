#include <windows.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/child_temp.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/wincmd.h"

namespace dv {

struct Process::Impl {
    OwnedHandle process;
    OwnedHandle job;          // kill-on-close: closing it ends the whole tree
    OwnedHandle in;
    OwnedHandle inReader;     // watchIn: our copy of the child's end of the input pipe
    OwnedHandle out;
    OwnedHandle err;
    std::string ownTemp;      // removed once the child has ended
    std::mutex mu;
    bool waited = false;
    bool detached = false;
    ExitInfo exit;
};

namespace {

// The jobs of the live trees, for killChildTrees. A job is listed from its
// start until just before its handle closes.
struct Trees {
    std::mutex mu;
    std::vector<HANDLE> jobs;
    bool ending = false;
};

Trees& trees() {
    static Trees* t = new Trees();  // never destroyed: threads still use it while the program exits
    return *t;
}

void forgetJob(HANDLE job) {
    if (!job) return;
    Trees& t = trees();
    std::lock_guard lk(t.mu);
    std::erase(t.jobs, job);
}

// Inheritable handles exist only inside this lock, so that two children
// started at the same time never inherit each other's pipe ends.
std::mutex spawnMu;

std::wstring environmentBlock(const std::vector<std::pair<std::string, std::string>>& add) {
    std::wstring block;
    LPWCH env = GetEnvironmentStringsW();
    for (LPWCH p = env; p && *p; p += wcslen(p) + 1) {
        std::wstring kv(p);
        bool overridden = false;
        for (const auto& [k, v] : add) {
            std::wstring wk = widen(k) + L"=";
            if (kv.size() >= wk.size() && CompareStringOrdinal(kv.c_str(), static_cast<int>(wk.size()), wk.c_str(),
                                                                static_cast<int>(wk.size()), TRUE) == CSTR_EQUAL)
                overridden = true;
        }
        if (!overridden) {
            block += kv;
            block += L'\0';
        }
    }
    if (env) FreeEnvironmentStringsW(env);
    for (const auto& [k, v] : add) {
        block += widen(k + "=" + v);
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// An inheritable handle of the null device; none when it cannot be opened.
OwnedHandle openNul(bool write) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE h = CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           OPEN_EXISTING, 0, nullptr);
    return OwnedHandle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

Result<size_t> readHandle(const OwnedHandle& owned, char* buf, size_t len) {
    HANDLE h = owned.get();
    if (!h) return size_t{0};
    DWORD got = 0;
    if (!ReadFile(h, buf, static_cast<DWORD>(len > (1u << 30) ? (1u << 30) : len), &got, nullptr)) {
        DWORD e = GetLastError();
        if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return size_t{0};
        return Error{lastErrorText()};
    }
    return static_cast<size_t>(got);
}

}  // namespace

std::string systemProgramPath(const std::string& name) {
    wchar_t buf[MAX_PATH + 1];
    auto folder = [&](UINT (*get)(LPWSTR, UINT)) {
        UINT n = get(buf, MAX_PATH + 1);
        return n > 0 && n <= MAX_PATH ? narrow(std::wstring(buf, n)) : std::string();
    };
    const std::string file = name.find('.') == std::string::npos ? name + ".exe" : name;
    auto is = [&](const char* n) { return equalFoldAscii(file, n); };
    if (is("explorer.exe")) {
        std::string windows = folder([](LPWSTR b, UINT n) { return GetWindowsDirectoryW(b, n); });
        return windows.empty() ? std::string() : joinPathFor(true, {windows, file});
    }
    std::string system = folder([](LPWSTR b, UINT n) { return GetSystemDirectoryW(b, n); });
    if (system.empty()) return {};
    if (is("powershell.exe")) return joinPathFor(true, {system, "WindowsPowerShell", "v1.0", file});
    return joinPathFor(true, {system, file});
}

void enableChildReaper() {}
int runChildReaper() { return 2; }

void killChildTrees() {
    Trees& t = trees();
    std::lock_guard lk(t.mu);
    t.ending = true;
    for (HANDLE job : t.jobs) TerminateJobObject(job, 1);
}

Result<std::unique_ptr<Process>> Process::start(const ProcessSpec& spec) {
    std::lock_guard spawnLock(spawnMu);
    if (spec.killTree) {
        Trees& t = trees();
        std::lock_guard lk(t.mu);
        if (t.ending) return Error{"exec " + spec.exe + ": the program is ending"};
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    // The child's end of an output stream (inheritable) and, for a pipe, the
    // read end that stays here (not inheritable).
    auto route = [&sa](Stdio how, OwnedHandle& readEnd) -> OwnedHandle {
        if (how == Stdio::Pipe) {
            HANDLE r = nullptr, w = nullptr;
            if (!CreatePipe(&r, &w, &sa, 0)) return OwnedHandle();
            readEnd = OwnedHandle(r);
            SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
            return OwnedHandle(w);
        }
        return openNul(true);
    };
    OwnedHandle inWrite, outRead, errRead;
    OwnedHandle childIn;
    if (spec.in == Stdio::Pipe) {
        // The child reads; the write end stays here, not inheritable.
        HANDLE r = nullptr, w = nullptr;
        if (CreatePipe(&r, &w, &sa, static_cast<DWORD>(inPipeRoom))) {
            childIn = OwnedHandle(r);
            inWrite = OwnedHandle(w);
            SetHandleInformation(w, HANDLE_FLAG_INHERIT, 0);
        }
    } else {
        childIn = openNul(false);
    }
    OwnedHandle childOut = route(spec.out, outRead);
    OwnedHandle childErr = route(spec.err, errRead);
    if (!childIn.get() || !childOut.get() || !childErr.get()) return Error{"exec " + spec.exe + ": " + lastErrorText()};

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = childIn.get();
    si.hStdOutput = childOut.get();
    si.hStdError = childErr.get();
    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    if (spec.hidden) {
        si.dwFlags |= STARTF_USESHOWWINDOW;
        si.wShowWindow = SW_HIDE;
        flags |= CREATE_NO_WINDOW;
    }
    if (spec.killTree) flags |= CREATE_SUSPENDED;

    // Only the standard handles reach the child. Every other inheritable
    // handle would go to every child too: above all the server's sockets,
    // which Boost.Asio makes inheritable, so that a browser window, which
    // outlives this program, would keep its port.
    std::vector<HANDLE> inherited;
    for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError})
        if (std::find(inherited.begin(), inherited.end(), h) == inherited.end()) inherited.push_back(h);
    SIZE_T attrSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
    std::vector<unsigned char> attrBuf(attrSize);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
    bool listed = InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize);
    if (listed && !UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                             inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
        DeleteProcThreadAttributeList(attrs);
        listed = false;
    }
    STARTUPINFOEXW six{};
    six.StartupInfo = si;
    if (listed) {
        six.StartupInfo.cb = sizeof six;
        six.lpAttributeList = attrs;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }

    std::wstring cmd = widen(buildWindowsCommandLine(spec.exe, spec.args));
    std::string ownTemp = spec.ownTemp ? makeChildTemp() : std::string();
    std::vector<std::pair<std::string, std::string>> addEnv = spec.addEnv;
    if (!ownTemp.empty())
        for (auto& kv : childTempEnv(ownTemp)) addEnv.push_back(std::move(kv));
    std::wstring env = environmentBlock(addEnv);
    // A bare name is a system program, from the system folders alone; a
    // full path is used as it is.
    bool bare = spec.exe.find_first_of("\\/") == std::string::npos;
    std::string appPath = bare ? systemProgramPath(spec.exe) : spec.exe;
    if (bare && (appPath.empty() || !statPath(appPath))) {
        if (listed) DeleteProcThreadAttributeList(attrs);
        removeChildTemp(ownTemp);
        return Error{"exec " + spec.exe + ": not found in the system folders"};
    }
    std::wstring app = widen(appPath);
    const std::wstring workDir = widen(spec.workDir);
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE, flags, env.data(),
                             workDir.empty() ? nullptr : workDir.c_str(), &six.StartupInfo, &pi);
    const std::string startError = ok ? std::string() : lastErrorText();
    if (listed) DeleteProcThreadAttributeList(attrs);
    if (!ok) {
        removeChildTemp(ownTemp);
        return Error{"exec " + spec.exe + ": " + startError};
    }
    // The child has its copies; ours would keep its pipes from ever ending.
    // A reader of the input pipe kept here does not: the child sees the end
    // of its input when the write end closes.
    OwnedHandle inReader;
    if (spec.in == Stdio::Pipe && spec.watchIn) {
        SetHandleInformation(childIn.get(), HANDLE_FLAG_INHERIT, 0);
        inReader = std::move(childIn);
    }
    childIn.reset();
    childOut.reset();
    childErr.reset();
    OwnedHandle thread(pi.hThread);

    std::unique_ptr<Process> p(new Process());
    p->impl_ = std::make_unique<Impl>();
    p->impl_->process = OwnedHandle(pi.hProcess);
    p->impl_->in = std::move(inWrite);
    p->impl_->inReader = std::move(inReader);
    p->impl_->out = std::move(outRead);
    p->impl_->err = std::move(errRead);
    p->impl_->ownTemp = std::move(ownTemp);
    if (spec.killTree) {
        // Started suspended, so that it is in the job before it can start
        // anything of its own.
        OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
        if (job.get()) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION li{};
            li.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &li, sizeof li);
            if (!AssignProcessToJobObject(job.get(), pi.hProcess)) job.reset();
        }
        if (job.get()) {
            Trees& t = trees();
            std::lock_guard lk(t.mu);
            t.jobs.push_back(job.get());
            if (t.ending) TerminateJobObject(job.get(), 1);
        }
        p->impl_->job = std::move(job);
        ResumeThread(pi.hThread);
    }
    return p;
}

Process::~Process() {
    if (!impl_) return;
    bool running;
    {
        std::lock_guard lk(impl_->mu);
        running = !impl_->waited && !impl_->detached;
    }
    if (running) {
        kill();
        (void)wait();
    }
    // The job closes with this object and ends whatever the child left running.
    forgetJob(impl_->job.get());
}

Status Process::writeIn(std::string_view data) {
    HANDLE h = impl_->in.get();
    if (!h) return Error{"no input pipe"};
    while (!data.empty()) {
        DWORD put = 0;
        const DWORD want = static_cast<DWORD>(data.size() > (1u << 30) ? (1u << 30) : data.size());
        if (!WriteFile(h, data.data(), want, &put, nullptr) || put == 0) return Error{lastErrorText()};
        data.remove_prefix(put);
    }
    return {};
}

void Process::closeIn() { impl_->in.reset(); }

Result<size_t> Process::unreadIn() {
    if (!impl_->inReader.get()) return Error{"input not watched"};
    DWORD n = 0;
    if (!PeekNamedPipe(impl_->inReader.get(), nullptr, 0, nullptr, &n, nullptr)) {
        // Our write end is closed and the child read everything: the pipe
        // is empty and ended.
        if (GetLastError() == ERROR_BROKEN_PIPE) return size_t{0};
        return Error{lastErrorText()};
    }
    return static_cast<size_t>(n);
}

Result<size_t> Process::readOut(char* buf, size_t len) { return readHandle(impl_->out, buf, len); }
Result<size_t> Process::readErr(char* buf, size_t len) { return readHandle(impl_->err, buf, len); }

namespace {
// Waits, for a short bounded time, until nothing runs in a job any more:
// the processes of a terminated job end one by one, after the child itself.
void waitJobEmpty(HANDLE job) {
    if (!job) return;
    const ULONGLONG until = GetTickCount64() + 5000;
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    while (QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr) &&
           info.ActiveProcesses > 0 && GetTickCount64() < until)
        Sleep(10);
}
}  // namespace

ExitInfo Process::wait() {
    WaitForSingleObject(impl_->process.get(), INFINITE);
    std::string ownTemp;
    ExitInfo exit;
    {
        std::lock_guard lk(impl_->mu);
        if (!impl_->waited) {
            DWORD code = 1;
            GetExitCodeProcess(impl_->process.get(), &code);
            impl_->exit.code = static_cast<int>(code);
            impl_->exit.signaled = false;
            impl_->waited = true;
            ownTemp = std::move(impl_->ownTemp);
            impl_->ownTemp.clear();
        }
        exit = impl_->exit;
    }
    if (!ownTemp.empty()) {
        // What the child started may still hold files in the folder.
        waitJobEmpty(impl_->job.get());
        removeChildTemp(ownTemp);
    }
    return exit;
}

void Process::kill() {
    std::lock_guard lk(impl_->mu);
    if (impl_->detached) return;
    if (impl_->job.get()) {
        TerminateJobObject(impl_->job.get(), 1);
    } else {
        TerminateProcess(impl_->process.get(), 1);
    }
}

void Process::detach() {
    std::lock_guard lk(impl_->mu);
    impl_->detached = true;
    if (!impl_->job.get()) return;
    // Closing a kill-on-close job ends everything in it: the limit is lifted
    // first, and the child runs on in a job that nothing kills.
    forgetJob(impl_->job.get());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION li{};
    if (SetInformationJobObject(impl_->job.get(), JobObjectExtendedLimitInformation, &li, sizeof li)) {
        impl_->job.reset();
    } else {
        // The job keeps its limit: its handle stays open for as long as
        // this program runs, so the child at least outlives this object.
        (void)impl_->job.release();
    }
}

}  // namespace dv
