#include <windows.h>

#include <thread>

#include "platform/files.h"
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
        if (how == Stdio::Inherit) return GetStdHandle(stdId);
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

    std::wstring cmd = widen(buildWindowsCommandLine(spec.exe, spec.args));
    std::wstring env = environmentBlock(spec.addEnv);
    // A bare name is looked up on the search path; a full path is used as it is.
    bool bare = spec.exe.find_first_of("\\/") == std::string::npos;
    std::wstring app = widen(spec.exe);
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessW(bare ? nullptr : app.c_str(), cmd.data(), nullptr, nullptr, TRUE, flags, env.data(),
                             nullptr, &si, &pi);
    if (!ok) {
        Error e{"exec " + spec.exe + ": " + lastErrorText()};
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
