// Fault injection for the end-to-end tests (see support_fault.h). Test code: uses POSIX directly.
// Everything the child needs is prepared before fork, so the child only makes system calls.
#include "support_fault.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

extern char** environ;

namespace {

double nowSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// argv and envp as the child needs them, built before fork.
struct ExecArgs {
    std::vector<std::string> argStrings, envStrings;
    std::vector<char*> argv, envp;

    ExecArgs(const std::string& exe, const std::vector<std::string>& args,
             const std::string& locale) {
        argStrings.push_back(exe);
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        for (char** e = environ; *e; ++e) {
            if (strncmp(*e, "LC_", 3) == 0 || strncmp(*e, "LANG", 4) == 0) continue;
            envStrings.push_back(*e);
        }
        envStrings.push_back("LC_ALL=" + locale);
        for (auto& s : argStrings) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto& s : envStrings) envp.push_back(s.data());
        envp.push_back(nullptr);
    }
};

// In the child, after fork: new session, limits, descriptors, directory, exec.
[[noreturn]] void execChild(const ExecArgs& ea, const char* cwd, long long fileSizeLimit, int inFd,
                            int outFd, int errFd) {
    setsid();
    if (fileSizeLimit >= 0) {
        rlimit rl{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
        setrlimit(RLIMIT_FSIZE, &rl);
        signal(SIGXFSZ, SIG_IGN);
    }
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(inFd, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    if (inFd > 2) close(inFd);
    if (outFd > 2) close(outFd);
    if (errFd > 2) close(errFd);
    if (*cwd && chdir(cwd) != 0) _exit(127);
    execve(ea.argv[0], ea.argv.data(), ea.envp.data());
    _exit(127);
}

void decodeStatus(int status, RunResult& r) {
    if (WIFEXITED(status))
        r.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.exitCode = 128 + WTERMSIG(status);
}

}  // namespace

FaultResult runFaulty(const std::string& exe, const std::vector<std::string>& args,
                      const FaultOptions& options) {
    ExecArgs ea(exe, args, options.locale);
    FaultResult result;
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0) return result;
    if (pipe(errPipe) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }
    if (options.errPipeSize > 0) fcntl(errPipe[1], F_SETPIPE_SZ, options.errPipeSize);
    int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    double start = nowSeconds();
    pid_t pid = fork();
    if (pid == 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        execChild(ea, options.cwd.c_str(), options.fileSizeLimit, devNull, outPipe[1], errPipe[1]);
    }
    close(devNull);
    close(outPipe[1]);
    close(errPipe[1]);
    double firstConsole = -1;
    int crs = 0;
    bool outOpen = true, errOpen = true;
    auto trigger = [&]() {
        if (!options.signal || result.signalSent) return;
        bool due = false;
        if (options.afterConsoleCrs >= 0 && crs >= options.afterConsoleCrs && firstConsole >= 0)
            due = true;
        if (!options.afterConsoleText.empty() &&
            result.err.find(options.afterConsoleText) != std::string::npos)
            due = true;
        if (options.afterSeconds >= 0) {
            double base = options.timeFromStart ? start : firstConsole;
            if (base >= 0 && nowSeconds() >= base + options.afterSeconds) due = true;
        }
        if (due) {
            kill(pid, options.signal);
            result.signalSent = true;
            if (options.afterSignal) options.afterSignal(pid);
        }
    };
    while (outOpen || errOpen) {
        trigger();
        pollfd fds[2];
        int n = 0;
        if (outOpen) fds[n++] = {outPipe[0], POLLIN, 0};
        if (errOpen) fds[n++] = {errPipe[0], POLLIN, 0};
        int waitMs = 100;
        if (options.signal && !result.signalSent && options.afterSeconds >= 0) waitMs = 1;
        int ready = poll(fds, n, waitMs);
        if (nowSeconds() > start + options.timeoutSeconds) {
            kill(pid, SIGKILL);
            result.timedOut = true;
            break;
        }
        if (ready <= 0) continue;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            bool isErr = fds[i].fd == errPipe[0];
            char buf[4096];
            ssize_t r = read(fds[i].fd, buf, sizeof buf);
            if (r <= 0) {
                (isErr ? errOpen : outOpen) = false;
                continue;
            }
            if (isErr) {
                if (firstConsole < 0) firstConsole = nowSeconds();
                for (ssize_t k = 0; k < r; ++k) crs += buf[k] == '\r';
                result.err.append(buf, static_cast<size_t>(r));
                // Deliver right after the update that reached the trigger, not a poll later.
                trigger();
            } else {
                result.out.append(buf, static_cast<size_t>(r));
            }
        }
    }
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    decodeStatus(status, result);
    return result;
}

Spawned spawnProgram(const std::string& exe, const std::vector<std::string>& args,
                     const std::string& cwd, const std::string& outPath,
                     const std::string& errPath) {
    ExecArgs ea(exe, args, "C");
    Spawned child;
    child.outPath = outPath;
    child.errPath = errPath;
    int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    child.pid = fork();
    if (child.pid == 0) execChild(ea, cwd.c_str(), -1, devNull, outFd, errFd);
    close(devNull);
    close(outFd);
    close(errFd);
    return child;
}

RunResult waitSpawned(const Spawned& child, double timeoutSeconds) {
    RunResult result;
    double deadline = nowSeconds() + timeoutSeconds;
    int status = 0;
    while (waitpid(child.pid, &status, WNOHANG) == 0) {
        if (nowSeconds() > deadline) {
            kill(child.pid, SIGKILL);
            waitpid(child.pid, &status, 0);
            break;
        }
        usleep(1000);
    }
    decodeStatus(status, result);
    result.out = readFile(child.outPath);
    result.err = readFile(child.errPath);
    return result;
}

bool stopWhenSeen(const Spawned& child, const std::string& text, double timeoutSeconds) {
    const double deadline = nowSeconds() + timeoutSeconds;
    int status = 0;
    while (readFile(child.errPath).find(text) == std::string::npos) {
        if (waitpid(child.pid, &status, WNOHANG) != 0) return false;
        if (nowSeconds() > deadline) {
            kill(child.pid, SIGKILL);
            return false;
        }
        usleep(500);
    }
    kill(child.pid, SIGSTOP);
    return waitpid(child.pid, &status, WUNTRACED) == child.pid && WIFSTOPPED(status);
}

std::map<std::string, std::string> snapshotTree(const std::string& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string rel = fs::relative(it->path(), root, ec).string();
        if (it->is_symlink(ec)) {
            tree[rel] = "<link>" + fs::read_symlink(it->path(), ec).string();
        } else if (it->is_directory(ec)) {
            tree[rel] = "<dir>";
        } else {
            tree[rel] = readFile(it->path().string());
        }
    }
    return tree;
}

std::vector<std::string> changedPaths(const std::map<std::string, std::string>& before,
                                      const std::map<std::string, std::string>& after) {
    std::vector<std::string> changed;
    for (const auto& [path, content] : after) {
        auto it = before.find(path);
        if (it == before.end() || it->second != content) changed.push_back(path);
    }
    return changed;
}
