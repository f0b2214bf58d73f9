#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/files.h"
#include "platform/process.h"

extern char** environ;

namespace dv {

struct Process::Impl {
    pid_t pid = -1;
    int outFd = -1;
    int errFd = -1;
    bool group = false;
    std::mutex mu;           // guards reaped/exit and serialises kill against reaping
    bool reaped = false;
    ExitInfo exit;
};

namespace {

std::vector<std::string> mergedEnv(const std::vector<std::pair<std::string, std::string>>& add) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        bool overridden = false;
        for (const auto& [k, v] : add)
            if (kv.size() > k.size() && kv.compare(0, k.size(), k) == 0 && kv[k.size()] == '=') overridden = true;
        if (!overridden) env.emplace_back(kv);
    }
    for (const auto& [k, v] : add) env.push_back(k + "=" + v);
    return env;
}

Result<size_t> readFd(int fd, char* buf, size_t len) {
    if (fd < 0) return size_t{0};
    for (;;) {
        ssize_t n = ::read(fd, buf, len);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EINTR) continue;
        return Error{lastErrorText()};
    }
}

}  // namespace

Result<std::unique_ptr<Process>> Process::start(const ProcessSpec& spec) {
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    auto closeAll = [&] {
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            if (fd >= 0) ::close(fd);
    };
    if (spec.out == Stdio::Pipe && ::pipe2(outPipe, O_CLOEXEC) != 0) return Error{lastErrorText()};
    if (spec.err == Stdio::Pipe && ::pipe2(errPipe, O_CLOEXEC) != 0) {
        Error e{lastErrorText()};
        closeAll();
        return e;
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    auto route = [&](int target, Stdio how, int pipeWrite) {
        if (how == Stdio::Null) posix_spawn_file_actions_addopen(&fa, target, "/dev/null", O_WRONLY, 0);
        if (how == Stdio::Pipe) posix_spawn_file_actions_adddup2(&fa, pipeWrite, target);
    };
    route(1, spec.out, outPipe[1]);
    route(2, spec.err, errPipe[1]);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (spec.killTree) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);
    sigset_t none, defaults;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);

    std::vector<std::string> argvS;
    argvS.push_back(spec.exe);
    argvS.insert(argvS.end(), spec.args.begin(), spec.args.end());
    std::vector<char*> argv;
    for (auto& a : argvS) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envS = mergedEnv(spec.addEnv);
    std::vector<char*> envp;
    for (auto& e : envS) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    bool searchPath = spec.exe.find('/') == std::string::npos;
    int rc = searchPath ? posix_spawnp(&pid, spec.exe.c_str(), &fa, &attr, argv.data(), envp.data())
                        : posix_spawn(&pid, spec.exe.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        closeAll();
        return Error{std::string("fork/exec ") + spec.exe + ": " + std::strerror(rc)};
    }
    if (outPipe[1] >= 0) ::close(outPipe[1]);
    if (errPipe[1] >= 0) ::close(errPipe[1]);

    std::unique_ptr<Process> p(new Process());
    p->impl_ = std::make_unique<Impl>();
    p->impl_->pid = pid;
    p->impl_->outFd = outPipe[0];
    p->impl_->errFd = errPipe[0];
    p->impl_->group = spec.killTree;
    return p;
}

Process::~Process() {
    if (!impl_) return;
    if (impl_->outFd >= 0) ::close(impl_->outFd);
    if (impl_->errFd >= 0) ::close(impl_->errFd);
}

Result<size_t> Process::readOut(char* buf, size_t len) { return readFd(impl_->outFd, buf, len); }
Result<size_t> Process::readErr(char* buf, size_t len) { return readFd(impl_->errFd, buf, len); }

ExitInfo Process::wait() {
    {
        std::lock_guard lk(impl_->mu);
        if (impl_->reaped) return impl_->exit;
    }
    int status = 0;
    pid_t r;
    // waitid with WNOWAIT keeps the pid (and so the group id) reserved until
    // the kill lock is taken, so a late kill() never hits a recycled pid.
    siginfo_t si{};
    do {
        r = ::waitid(P_PID, static_cast<id_t>(impl_->pid), &si, WEXITED | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    std::lock_guard lk(impl_->mu);
    if (impl_->reaped) return impl_->exit;
    // The leader has exited but is not reaped yet, so its id still names the
    // group: anything it left running in the group goes now, and once it is
    // reaped the id may belong to someone else and is never signalled again.
    if (impl_->group) ::kill(-impl_->pid, SIGKILL);
    do {
        r = ::waitpid(impl_->pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    impl_->reaped = true;
    if (r == impl_->pid && WIFEXITED(status)) {
        impl_->exit.code = WEXITSTATUS(status);
    } else {
        impl_->exit.code = -1;
        impl_->exit.signaled = true;
    }
    return impl_->exit;
}

void Process::kill() {
    std::lock_guard lk(impl_->mu);
    if (impl_->reaped) return;  // its group was cleared when it was reaped
    ::kill(impl_->group ? -impl_->pid : impl_->pid, SIGKILL);
}

void Process::detach() {
    pid_t pid = impl_->pid;
    {
        std::lock_guard lk(impl_->mu);
        if (impl_->reaped) return;
        impl_->reaped = true;  // the reaper below owns the pid from now on
    }
    std::thread([pid] {
        int st;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace dv
