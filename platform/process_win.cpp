#include <windows.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/wincmd.h"

namespace dv {

struct Process::Impl {
    HANDLE process = nullptr;
    HANDLE job = nullptr;      // kill-on-close: closing it ends the whole tree
    HANDLE outRead = nullptr;
    HANDLE errRead = nullptr;
    std::mutex mu;
    bool waited = false;
    ExitInfo exit;
};

namespace {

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

// Resolves a bare program name on PATH alone, as a shell does. CreateProcessW
// would first search this program's own folder (often Downloads) and the
// current folder, where a planted powershell.exe or rundll32.exe would run
// in place of the system's.
std::wstring searchPathOnly(const std::string& name) {
    std::string file = name.find('.') == std::string::npos ? name + ".exe" : name;
    std::string path = getEnv("PATH");
    size_t start = 0;
    while (start <= path.size()) {
        size_t semi = path.find(';', start);
        std::string dir = path.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
        if (!dir.empty() && dir.front() == '"' && dir.size() > 1 && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
        if (!dir.empty()) {
            std::string cand = joinPathFor(true, {dir, file});
            auto st = statPath(cand);
            if (st && !st.value().isDir) return widen(cand);
        }
        if (semi == std::string::npos) break;
        start = semi + 1;
    }
    return {};
}

HANDLE openNul(bool write) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       OPEN_EXISTING, 0, nullptr);
}

Result<size_t> readHandle(HANDLE h, char* buf, size_t len) {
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

Result<std::unique_ptr<Process>> Process::start(const ProcessSpec& spec) {
    std::lock_guard spawnLock(spawnMu);
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE outR = nullptr, outW = nullptr, errR = nullptr, errW = nullptr;
    HANDLE nulIn = openNul(false), nulOut = nullptr, nulErr = nullptr;
    auto closeAll = [&] {
        for (HANDLE h : {outR, outW, errR, errW, nulIn, nulOut, nulErr})
            if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    };
    auto route = [&](Stdio how, HANDLE& r, HANDLE& w, HANDLE& nul, DWORD stdId) -> HANDLE {
        if (how == Stdio::Pipe) {
            if (!CreatePipe(&r, &w, &sa, 0)) return nullptr;
            SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
            return w;
        }
        if (how == Stdio::Inherit) {
            // An inheritable copy, as the handle list below requires; the
            // parent's own may not be one (a GUI program may have none).
            HANDLE own = GetStdHandle(stdId);
            if (!own || own == INVALID_HANDLE_VALUE ||
                !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &nul, 0, TRUE, DUPLICATE_SAME_ACCESS))
                nul = nullptr;
            return nul;
        }
        nul = openNul(true);
        return nul;
    };
    HANDLE childOut = route(spec.out, outR, outW, nulOut, STD_OUTPUT_HANDLE);
    HANDLE childErr = route(spec.err, errR, errW, nulErr, STD_ERROR_HANDLE);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nulIn;
    si.hStdOutput = childOut;
    si.hStdError = childErr;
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
        if (h && h != INVALID_HANDLE_VALUE && std::find(inherited.begin(), inherited.end(), h) == inherited.end())
            inherited.push_back(h);
    SIZE_T attrSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
    std::vector<unsigned char> attrBuf(attrSize);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
    bool listed = !inherited.empty() && InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize);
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
    std::wstring env = environmentBlock(spec.addEnv);
    // A bare name is looked up on PATH alone; a full path is used as it is.
    bool bare = spec.exe.find_first_of("\\/") == std::string::npos;
    std::wstring app = bare ? searchPathOnly(spec.exe) : widen(spec.exe);
    if (app.empty()) {
        if (listed) DeleteProcThreadAttributeList(attrs);
        closeAll();
        return Error{"exec " + spec.exe + ": executable file not found in %PATH%"};
    }
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE, flags, env.data(),
                             nullptr, &six.StartupInfo, &pi);
    const std::string startError = ok ? std::string() : lastErrorText();
    if (listed) DeleteProcThreadAttributeList(attrs);
    if (!ok) {
        Error e{"exec " + spec.exe + ": " + startError};
        closeAll();
        return e;
    }
    for (HANDLE* h : {&outW, &errW, &nulIn, &nulOut, &nulErr}) {
        if (*h && *h != INVALID_HANDLE_VALUE) CloseHandle(*h);
        *h = nullptr;
    }

    std::unique_ptr<Process> p(new Process());
    p->impl_ = std::make_unique<Impl>();
    p->impl_->process = pi.hProcess;
    p->impl_->outRead = outR;
    p->impl_->errRead = errR;
    if (spec.killTree) {
        HANDLE job = CreateJobObjectW(nullptr, nullptr);
        if (job) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION li{};
            li.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(job, JobObjectExtendedLimitInformation, &li, sizeof li);
            if (!AssignProcessToJobObject(job, pi.hProcess)) {
                CloseHandle(job);
                job = nullptr;
            }
        }
        p->impl_->job = job;
        ResumeThread(pi.hThread);
    }
    CloseHandle(pi.hThread);
    return p;
}

Process::~Process() {
    if (!impl_) return;
    for (HANDLE h : {impl_->outRead, impl_->errRead, impl_->process})
        if (h) CloseHandle(h);
    if (impl_->job) CloseHandle(impl_->job);  // ends whatever the child left running
}

Result<size_t> Process::readOut(char* buf, size_t len) { return readHandle(impl_->outRead, buf, len); }
Result<size_t> Process::readErr(char* buf, size_t len) { return readHandle(impl_->errRead, buf, len); }

ExitInfo Process::wait() {
    WaitForSingleObject(impl_->process, INFINITE);
    std::lock_guard lk(impl_->mu);
    if (!impl_->waited) {
        DWORD code = 1;
        GetExitCodeProcess(impl_->process, &code);
        impl_->exit.code = static_cast<int>(code);
        impl_->exit.signaled = false;
        impl_->waited = true;
    }
    return impl_->exit;
}

void Process::kill() {
    std::lock_guard lk(impl_->mu);
    if (impl_->job) {
        TerminateJobObject(impl_->job, 1);
    } else {
        TerminateProcess(impl_->process, 1);
    }
}

void Process::detach() {
    // The handles close with this object; the child runs on by itself.
    if (impl_->job) {
        CloseHandle(impl_->job);
        impl_->job = nullptr;
    }
}

}  // namespace dv
