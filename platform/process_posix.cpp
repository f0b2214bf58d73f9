#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "platform/child_temp.h"
#include "platform/files.h"
#include "platform/process.h"

extern char** environ;

namespace dv {

struct Process::Impl {
    pid_t pid = -1;
    OwnedHandle in;
    OwnedHandle inReader;    // watchIn: our copy of the child's end of the input pipe
    OwnedHandle out;
    OwnedHandle err;
    bool group = false;
    std::string ownTemp;     // removed once the child has been reaped
    std::mutex mu;           // guards reaped/exit and serialises kill against reaping
    bool reaped = false;     // reaped here, or handed to the background reaper by detach()
    ExitInfo exit;
};

// ---- The trees that must not outlive the program ----
//
// Why a reaper process and not PR_SET_PDEATHSIG: that signal reaches only the
// direct child (yt-dlp), never what it started (its ffmpeg converting to
// MP3), and it fires when the *thread* that started the child ends, not the
// program; it also needs a fork+exec path of our own, as posix_spawn cannot
// call prctl in the child. The reaper sees the program's end however it
// comes (its end of a socket pair closes, even on SIGKILL) and kills whole
// groups, so grandchildren go too, and posix_spawn stays.
//
// The reaper is this executable again, started with an empty environment
// (nothing of the user's reaches it, and it is no "child of the instance"
// to anything that looks for those by their environment), in a session of
// its own (a terminal's Ctrl-C or hang-up that ends the program does not end
// the reaper first) and ignoring the ending signals. It learns the groups
// over the socket: a positive number adds a group, a negative one removes
// it. A group is removed before its leader is reaped, while the id cannot
// name anyone else.
namespace {

struct Trees {
    std::mutex mu;
    std::vector<pid_t> live;  // groups of killTree children not yet reaped
    bool ending = false;      // killChildTrees ran: no new trees
    bool reaperEnabled = false;
    bool reaperTried = false;
    OwnedHandle reaper;       // our end of the reaper's socket pair
};

Trees& trees() {
    static Trees* t = new Trees();  // never destroyed: threads still use it while the program exits
    return *t;
}

void tellReaperLocked(Trees& t, std::int32_t message) {
    if (t.reaper.get() == OwnedHandle::none) return;
    for (;;) {
        if (::send(t.reaper.get(), &message, sizeof message, MSG_NOSIGNAL) == sizeof message) return;
        if (errno == EINTR) continue;
        t.reaper.reset();  // the reaper is gone; the program goes on without it
        return;
    }
}

void startReaperLocked(Trees& t) {
    t.reaperTried = true;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
    OwnedHandle ours(pair[0]), theirs(pair[1]);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, theirs.get(), 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);

    std::string name = "dorvala-reaper", flag = reaperFlag;
    char* argv[] = {name.data(), flag.data(), nullptr};
    char* envp[] = {nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, "/proc/self/exe", &fa, &attr, argv, envp);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // It lives as long as this program; if it ends earlier it stays a zombie
    // until then, which costs nothing.
    if (rc == 0) t.reaper = std::move(ours);
}

void addTreeLocked(Trees& t, pid_t group) {
    if (t.reaperEnabled && !t.reaperTried) startReaperLocked(t);
    t.live.push_back(group);
    tellReaperLocked(t, static_cast<std::int32_t>(group));
}

void forgetTree(pid_t group) {
    Trees& t = trees();
    std::lock_guard lk(t.mu);
    auto it = std::find(t.live.begin(), t.live.end(), group);
    if (it == t.live.end()) return;
    t.live.erase(it);
    tellReaperLocked(t, -static_cast<std::int32_t>(group));
}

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

Result<size_t> readFd(const OwnedHandle& fd, char* buf, size_t len) {
    if (fd.get() == OwnedHandle::none) return size_t{0};
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, len);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EINTR) continue;
        return Error{lastErrorText()};
    }
}

}  // namespace

void enableChildReaper() {
    Trees& t = trees();
    std::lock_guard lk(t.mu);
    t.reaperEnabled = true;
}

void killChildTrees() {
    Trees& t = trees();
    std::lock_guard lk(t.mu);
    t.ending = true;
    // Every listed group still has its unreaped leader, so the id names it.
    for (pid_t g : t.live) ::kill(-g, SIGKILL);
}

int runChildReaper() {
    struct stat st{};
    if (::fstat(0, &st) != 0 || !S_ISSOCK(st.st_mode)) return 2;  // not started by the program
    ::prctl(PR_SET_NAME, "dorvala-reaper");  // its name in process lists, in place of "exe"
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) std::signal(s, SIG_IGN);
    std::vector<pid_t> groups;
    for (;;) {
        std::int32_t m = 0;
        ssize_t n = ::recv(0, &m, sizeof m, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof m)) break;  // 0: the program is gone (an error counts the same)
        if (m > 0) groups.push_back(m);
        if (m < 0) std::erase(groups, -m);
    }
    for (pid_t g : groups) ::kill(-g, SIGKILL);
    return 0;
}

Result<std::unique_ptr<Process>> Process::start(const ProcessSpec& spec) {
    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    if (spec.in == Stdio::Pipe && ::pipe2(inPipe, O_CLOEXEC) != 0) return Error{lastErrorText()};
    OwnedHandle inRead(inPipe[0]), inWrite(inPipe[1]);
    if (spec.out == Stdio::Pipe && ::pipe2(outPipe, O_CLOEXEC) != 0) return Error{lastErrorText()};
    OwnedHandle outRead(outPipe[0]), outWrite(outPipe[1]);
    if (spec.err == Stdio::Pipe && ::pipe2(errPipe, O_CLOEXEC) != 0) return Error{lastErrorText()};
    OwnedHandle errRead(errPipe[0]), errWrite(errPipe[1]);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (spec.in == Stdio::Pipe)
        posix_spawn_file_actions_adddup2(&fa, inRead.get(), 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    auto route = [&](int target, Stdio how, const OwnedHandle& pipeWrite) {
        if (how == Stdio::Null) posix_spawn_file_actions_addopen(&fa, target, "/dev/null", O_WRONLY, 0);
        if (how == Stdio::Pipe) posix_spawn_file_actions_adddup2(&fa, pipeWrite.get(), target);
    };
    route(1, spec.out, outWrite);
    route(2, spec.err, errWrite);
    // Boost.Asio's sockets are inheritable: without this every child would
    // hold the server's listening socket and open connections, and a window
    // that outlives the program would keep its port.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    // glibc 2.29 and later; a folder that cannot be entered fails the start.
    if (!spec.workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, spec.workDir.c_str());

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
    std::string ownTemp = spec.ownTemp ? makeChildTemp() : std::string();
    std::vector<std::pair<std::string, std::string>> addEnv = spec.addEnv;
    if (!ownTemp.empty())
        for (auto& kv : childTempEnv(ownTemp)) addEnv.push_back(std::move(kv));
    std::vector<std::string> envS = mergedEnv(addEnv);
    std::vector<char*> envp;
    for (auto& e : envS) envp.push_back(e.data());
    envp.push_back(nullptr);

    // A tree is started and listed under the trees' lock, so that
    // killChildTrees never misses one that is being started.
    Trees& t = trees();
    std::unique_lock treesLock(t.mu, std::defer_lock);
    if (spec.killTree) treesLock.lock();
    pid_t pid = -1;
    int rc = 0;
    if (spec.killTree && t.ending) {
        rc = ECANCELED;
    } else {
        bool searchPath = spec.exe.find('/') == std::string::npos;
        rc = searchPath ? posix_spawnp(&pid, spec.exe.c_str(), &fa, &attr, argv.data(), envp.data())
                        : posix_spawn(&pid, spec.exe.c_str(), &fa, &attr, argv.data(), envp.data());
    }
    if (rc == 0 && spec.killTree) addTreeLocked(t, pid);
    if (treesLock.owns_lock()) treesLock.unlock();
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        removeChildTemp(ownTemp);
        return Error{std::string("fork/exec ") + spec.exe + ": " + std::strerror(rc)};
    }

    std::unique_ptr<Process> p(new Process());
    p->impl_ = std::make_unique<Impl>();
    p->impl_->pid = pid;
    p->impl_->in = std::move(inWrite);
    if (spec.watchIn) p->impl_->inReader = std::move(inRead);
    p->impl_->out = std::move(outRead);
    p->impl_->err = std::move(errRead);
    p->impl_->group = spec.killTree;
    p->impl_->ownTemp = std::move(ownTemp);
    return p;
}

Process::~Process() {
    if (!impl_) return;
    bool running;
    {
        std::lock_guard lk(impl_->mu);
        running = !impl_->reaped;
    }
    if (running) {
        kill();
        (void)wait();
    }
}

Status Process::writeIn(std::string_view data) {
    if (impl_->in.get() == OwnedHandle::none) return Error{"no input pipe"};
    while (!data.empty()) {
        // SIGPIPE is ignored by the program: a closed pipe is EPIPE here.
        ssize_t n = ::write(impl_->in.get(), data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Error{lastErrorText()};
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

void Process::closeIn() { impl_->in.reset(); }

Result<size_t> Process::unreadIn() {
    if (impl_->inReader.get() == OwnedHandle::none) return Error{"input not watched"};
    int n = 0;
    if (::ioctl(impl_->inReader.get(), FIONREAD, &n) != 0) return Error{lastErrorText()};
    return static_cast<size_t>(n);
}

Result<size_t> Process::readOut(char* buf, size_t len) { return readFd(impl_->out, buf, len); }
Result<size_t> Process::readErr(char* buf, size_t len) { return readFd(impl_->err, buf, len); }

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
    std::unique_lock lk(impl_->mu);
    if (impl_->reaped) return impl_->exit;
    // The leader has exited but is not reaped yet, so its id still names the
    // group: anything it left running in the group goes now, and once it is
    // reaped the id may belong to someone else and is never signalled again.
    if (impl_->group) {
        ::kill(-impl_->pid, SIGKILL);
        forgetTree(impl_->pid);
    }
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
    const ExitInfo exit = impl_->exit;
    // The whole group is gone by now: nothing holds the child's own
    // temporary folder any more.
    std::string ownTemp = std::move(impl_->ownTemp);
    impl_->ownTemp.clear();
    lk.unlock();
    removeChildTemp(ownTemp);
    return exit;
}

std::string systemProgramPath(const std::string& name) { return name; }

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
        if (impl_->group) forgetTree(pid);
    }
    try {
        std::thread([pid] {
            int st;
            while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the child stays a zombie once it ends, until
        // this program ends. It runs on all the same.
    }
}

}  // namespace dv
