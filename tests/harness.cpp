// Test helpers: the runner of child processes and file utilities (see harness.h). Uses POSIX
// directly; it is test code, not part of the programs.
#include "harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

// The test process's own environment, which ChildPlan::program copies into the child's environment
// with the locale variables filtered out.
extern char** environ;

namespace {

// Uses the monotonic clock, so deadlines and time triggers do not move when the wall clock is
// changed; for example, tv_sec 5 and tv_nsec 250000000 give 5.25.
double nowSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Everything the child needs, prepared before fork, so that the child only makes system calls
// (and, for runForked, calls its function).
struct ChildPlan {
    // argv and envp point into these strings, so program() fills both string vectors completely
    // before it takes any pointer; growing them afterwards could move short strings and leave the
    // pointers dangling.
    std::vector<std::string> argStrings, envStrings;
    std::vector<char*> argv, envp;
    // Empty means the child stays in the parent's directory (startChild tests the first
    // character); it points into the caller's string, which must live until fork.
    const char* cwd = "";
    long long fileSizeLimit = -1;
    int in = -1, out = -1, err = -1;  // become descriptors 0, 1 and 2
    int terminal = -1;                // the pseudo-terminal's slave, or -1
    std::vector<int> parentFds;       // the parent's ends, closed in the child
    // When set, the child calls this function instead of running execve, so argv and envp may stay
    // empty.
    const std::function<void()>* fn = nullptr;

    // Every inherited variable starting with LC_ or LANG is dropped (the four-character test also
    // drops LANGUAGE), then LC_ALL=locale is added, and then the caller's extra entries, which
    // come last.
    void program(const std::string& exe, const std::vector<std::string>& args,
                 const std::string& locale, const std::vector<std::string>& env) {
        argStrings.push_back(exe);
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        for (char** e = environ; *e; ++e) {
            if (strncmp(*e, "LC_", 3) == 0 || strncmp(*e, "LANG", 4) == 0) continue;
            envStrings.push_back(*e);
        }
        envStrings.push_back("LC_ALL=" + locale);
        envStrings.insert(envStrings.end(), env.begin(), env.end());
        for (auto& s : argStrings) argv.push_back(s.data());
        // execve needs both arrays to end with a null pointer.
        argv.push_back(nullptr);
        for (auto& s : envStrings) envp.push_back(s.data());
        envp.push_back(nullptr);
    }
};

// In the child, after fork: new session, terminal, limits, signals, descriptors, directory, then
// the function or the program.
[[noreturn]] void startChild(const ChildPlan& p) {
    // The new session leaves the parent's controlling terminal behind; TIOCSCTTY only works for a
    // session leader without one, so this must come first.
    setsid();
    if (p.terminal >= 0) {
        // Exit code 126 marks a child that could not take the terminal, apart from the 127 of a
        // failed chdir or exec.
        if (ioctl(p.terminal, TIOCSCTTY, 0) != 0) _exit(126);
        close(p.terminal);
    }
    if (p.fileSizeLimit >= 0) {
        // Soft and hard limits are both set; with SIGXFSZ ignored, a write past the limit fails
        // with EFBIG instead of killing the child.
        rlimit rl{static_cast<rlim_t>(p.fileSizeLimit), static_cast<rlim_t>(p.fileSizeLimit)};
        setrlimit(RLIMIT_FSIZE, &rl);
        signal(SIGXFSZ, SIG_IGN);
    }
    // Dispositions and the signal mask survive fork and exec; the parent ignores SIGPIPE (see
    // runPlanned), so the child must get the defaults back.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The pipes are close-on-exec, but runForked never execs, so the parent's ends are closed by
    // hand; a child holding the write end of its own standard input would never see EOF.
    for (int fd : p.parentFds) close(fd);
    // dup2 clears close-on-exec on descriptors 0 to 2, so they survive execve while the originals
    // do not.
    dup2(p.in, 0);
    dup2(p.out, 1);
    dup2(p.err, 2);
    for (int fd : {p.in, p.out, p.err})
        if (fd > 2) close(fd);
    if (*p.cwd && chdir(p.cwd) != 0) _exit(127);
    if (p.fn != nullptr) {
        (*p.fn)();
        // _exit skips atexit handlers and the stdio buffers copied from the parent, which would
        // otherwise run or be written a second time.
        _exit(0);
    }
    execve(p.argv[0], p.argv.data(), p.envp.data());
    _exit(127);
}

// A child killed by SIGKILL (9) gets exitCode 137, as a shell reports it.
void decodeStatus(int status, RunResult& r) {
    if (WIFEXITED(status))
        r.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.exitCode = 128 + WTERMSIG(status);
}

// Setting -1 makes a second call harmless and lets the loops below treat the descriptor as
// finished.
void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Starts the child of `plan` with pipes for its standard streams, feeds its input, collects its
// output, delivers the signal when a trigger is reached, and waits for it.
RunResult runPlanned(ChildPlan& plan, const RunOptions& options) {
    RunResult result;
    int inPipe[2], outPipe[2], errPipe[2];
    // Any setup failure returns the default result, with exitCode -1.
    if (pipe2(inPipe, O_CLOEXEC) != 0) return result;
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        close(inPipe[0]);
        close(inPipe[1]);
        return result;
    }
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1]}) close(fd);
        return result;
    }
    // F_SETPIPE_SZ is Linux-specific; its failure is ignored and the default size stays.
    if (options.errPipeSize > 0) fcntl(errPipe[1], F_SETPIPE_SZ, options.errPipeSize);
    // The parent holds the slave open too, so that the master never reads as hung up while the
    // child runs.
    int master = -1, slave = -1;
    if (options.terminal) {
        // O_NOCTTY keeps the test process from taking the new terminal as its own controlling
        // terminal.
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) {
            for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
                close(fd);
            closeFd(master);
            return result;
        }
        plan.terminal = slave;
    }
    plan.cwd = options.cwd.c_str();
    plan.fileSizeLimit = options.fileSizeLimit;
    plan.in = inPipe[0];
    plan.out = outPipe[1];
    // With merged, descriptors 1 and 2 share one write end, so the two streams keep their relative
    // order.
    plan.err = options.merged ? outPipe[1] : errPipe[1];
    plan.parentFds = {inPipe[1], outPipe[0], errPipe[0]};
    if (master >= 0) plan.parentFds.push_back(master);
    // Stays in effect for the whole test process: a write to a child that has exited then fails
    // with EPIPE instead of killing the test.
    signal(SIGPIPE, SIG_IGN);
    std::fflush(nullptr);  // nothing buffered may be written twice
    const double start = nowSeconds();
    const pid_t pid = fork();
    if (pid == 0) startChild(plan);
    // The parent closes the child's ends; while it held a write end, the output pipes would never
    // reach EOF.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    int inFd = inPipe[1], outFd = outPipe[0], errFd = errPipe[0];
    if (pid < 0) {
        closeFd(slave);
        closeFd(inFd);
        closeFd(outFd);
        closeFd(errFd);
        closeFd(master);
        return result;
    }
    // The error pipe is unused when merged; closing it leaves the loop waiting on outFd only.
    if (options.merged) closeFd(errFd);

    // Standard input: `input`, then (after the signal) `inputAfterSignal`.
    std::string pending = options.input;
    // Standard input stays open after `input` while there is text to send after the signal.
    bool holdInput = options.signal != 0 && !options.inputAfterSignal.empty();
    std::size_t written = 0;
    // Non-blocking, so a child that stops reading never stalls the loop; partial writes are
    // tracked by `written`.
    fcntl(inFd, F_SETFL, O_NONBLOCK);
    // Closes standard input, giving the child EOF, once every pending byte is written and nothing
    // is held; with empty input and no signal it closes before the first poll.
    auto inputDone = [&] {
        if (written == pending.size() && !holdInput) closeFd(inFd);
    };
    inputDone();

    std::string& console = options.merged ? result.out : result.err;
    double firstConsole = -1;
    int crs = 0;
    // Time and predicate triggers get no event from poll, so while one is pending the loop waits
    // only 1 ms per poll.
    const bool timed = options.afterSeconds >= 0 || static_cast<bool>(options.when);
    // Fires at most once (signalSent); the first condition met wins.
    auto trigger = [&] {
        if (options.signal == 0 || result.signalSent) return;
        bool due = false;
        // The firstConsole check makes afterConsoleCrs 0 fire at the first console byte rather
        // than at once.
        if (options.afterConsoleCrs >= 0 && crs >= options.afterConsoleCrs && firstConsole >= 0)
            due = true;
        if (!options.afterConsoleText.empty() &&
            console.find(options.afterConsoleText) != std::string::npos)
            due = true;
        if (options.afterSeconds >= 0) {
            // Without timeFromStart, firstConsole stays -1 until console output arrives, so the
            // timer cannot fire before then.
            const double base = options.timeFromStart ? start : firstConsole;
            if (base >= 0 && nowSeconds() >= base + options.afterSeconds) due = true;
        }
        if (options.when && options.when()) due = true;
        if (!due) return;
        kill(pid, options.signal);
        result.signalSent = true;
        // afterSignal runs before the held input is queued, so it can change the child's work
        // first.
        if (options.afterSignal) options.afterSignal(pid);
        if (holdInput) {
            pending += options.inputAfterSignal;
            holdInput = false;
            inputDone();
        }
    };
    // Ends when both output pipes reach EOF; the terminal master alone does not keep the loop
    // going.
    while (outFd >= 0 || errFd >= 0) {
        trigger();
        pollfd fds[4];
        int n = 0;
        for (int fd : {outFd, errFd, master})
            if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
        // POLLOUT is asked for only while bytes remain; otherwise poll would return at once on
        // every pass.
        if (inFd >= 0 && written < pending.size()) fds[n++] = {inFd, POLLOUT, 0};
        const int waitMs = options.signal != 0 && !result.signalSent && timed ? 1 : 100;
        const int ready = poll(fds, static_cast<nfds_t>(n), waitMs);
        // Checked after each poll, so the timeout is kept to within about one poll wait; the child
        // is reaped by waitpid below.
        if (nowSeconds() > start + options.timeoutSeconds) {
            kill(pid, SIGKILL);
            result.timedOut = true;
            break;
        }
        // Zero (no event) or -1 (for example EINTR) just loops, which reruns the trigger.
        if (ready <= 0) continue;
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            const int fd = fds[i].fd;
            if (fd == inFd) {
                const ssize_t w = write(inFd, pending.data() + written, pending.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                // Any error other than EAGAIN, such as EPIPE once the child closed its input,
                // drops the rest and releases the hold so the descriptor is closed.
                if (w < 0 && errno != EAGAIN) {
                    written = pending.size();
                    holdInput = false;
                }
                inputDone();
                continue;
            }
            // While a console trigger waits, the console is read byte by byte: the
            // child then runs at most a pipe's capacity of console text past the trigger before
            // the signal reaches it, however late this process is scheduled.
            char buf[65536];
            const bool consoleFd = fd == (options.merged ? outFd : errFd);
            const bool textPending =
                options.signal != 0 && !result.signalSent &&
                (!options.afterConsoleText.empty() || options.afterConsoleCrs >= 0);
            const std::size_t want = consoleFd && textPending ? 1 : sizeof buf;
            const ssize_t r = read(fd, buf, want);
            if (r <= 0) {
                if (fd == outFd) closeFd(outFd);
                if (fd == errFd) closeFd(errFd);
                if (fd == master) closeFd(master);  // the terminal closed with the child
                continue;
            }
            const std::size_t got = static_cast<std::size_t>(r);
            // Terminal text is kept apart and never counts toward the console triggers.
            if (fd == master) {
                result.terminal.append(buf, got);
                continue;
            }
            (fd == outFd ? result.out : result.err).append(buf, got);
            if (fd == (options.merged ? outFd : errFd)) {
                if (firstConsole < 0) firstConsole = nowSeconds();
                for (std::size_t k = 0; k < got; ++k) crs += buf[k] == '\r';
                // Deliver right after the update that reached the trigger, not a poll later.
                trigger();
            }
        }
    }
    closeFd(inFd);
    closeFd(outFd);
    closeFd(errFd);
    int status = 0;
    // Blocks until the child ends; after a timeout it was already sent SIGKILL.
    waitpid(pid, &status, 0);
    decodeStatus(status, result);
    // With the parent's slave copy closed, the master can drain the remaining text and then report
    // its end.
    closeFd(slave);
    // What the terminal still holds once the child is gone.
    while (master >= 0) {
        // Reads until 200 ms pass without data, or until EOF or an error.
        pollfd p{master, POLLIN, 0};
        char buf[4096];
        const ssize_t r =
            poll(&p, 1, 200) > 0 && (p.revents & POLLIN) != 0 ? read(master, buf, sizeof buf) : -1;
        if (r <= 0) break;
        result.terminal.append(buf, static_cast<std::size_t>(r));
    }
    closeFd(master);
    return result;
}

}  // namespace

std::string tukPath() {
    return TUK_BIN;
}
std::string xpandPath() {
    return std::string(TUK_BIN_DIR) + "/xpand";
}

RunResult runProgram(const std::string& exe, const std::vector<std::string>& args,
                     const RunOptions& options) {
    ChildPlan plan;
    plan.program(exe, args, options.locale, options.env);
    return runPlanned(plan, options);
}

RunResult runTuk(const std::vector<std::string>& args, const RunOptions& options) {
    return runProgram(tukPath(), args, options);
}

// No exec happens, so locale and env do not apply; the child calls the caller's fn through a
// pointer.
RunResult runForked(const std::function<void()>& fn, const RunOptions& options) {
    ChildPlan plan;
    plan.fn = &fn;
    return runPlanned(plan, options);
}

Spawned spawnProgram(const std::string& exe, const std::vector<std::string>& args,
                     const std::string& cwd, const std::string& outPath,
                     const std::string& errPath) {
    ChildPlan plan;
    // The spawned child always runs with LC_ALL=C and no extra variables; standard input is
    // /dev/null and both output files are truncated.
    plan.program(exe, args, "C", {});
    plan.cwd = cwd.c_str();
    Spawned child;
    child.outPath = outPath;
    child.errPath = errPath;
    plan.in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    plan.out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    plan.err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::fflush(nullptr);
    child.pid = fork();
    if (child.pid == 0) startChild(plan);
    // The child has its own copies after fork; the parent closes its copies and does not wait.
    for (int fd : {plan.in, plan.out, plan.err})
        if (fd >= 0) close(fd);
    return child;
}

RunResult waitSpawned(const Spawned& child, double timeoutSeconds) {
    RunResult result;
    const double deadline = nowSeconds() + timeoutSeconds;
    int status = 0;
    // Polls every millisecond; output is read from the files only after the child ended, so it is
    // complete.
    while (waitpid(child.pid, &status, WNOHANG) == 0) {
        if (nowSeconds() > deadline) {
            kill(child.pid, SIGKILL);
            waitpid(child.pid, &status, 0);
            result.timedOut = true;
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
    // The whole error file is reread on each pass, every half millisecond.
    while (readFile(child.errPath).find(text) == std::string::npos) {
        // A nonzero result means the child ended (and is reaped here) or waitpid failed.
        if (waitpid(child.pid, &status, WNOHANG) != 0) return false;
        if (nowSeconds() > deadline) {
            kill(child.pid, SIGKILL);
            return false;
        }
        usleep(500);
    }
    kill(child.pid, SIGSTOP);
    // WUNTRACED makes waitpid return once the stop is reported, so the child is surely stopped on
    // success.
    return waitpid(child.pid, &status, WUNTRACED) == child.pid && WIFSTOPPED(status);
}

std::string makeTempDir() {
    // An unset or empty TMPDIR falls back to /tmp.
    const char* base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/tuktest.XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    // mkdtemp replaces the XXXXXX in place; on failure the empty string is returned, which
    // removeTree ignores.
    if (!mkdtemp(buf.data())) return {};
    return std::string(buf.data());
}

void removeTree(const std::string& path) {
    if (path.empty()) return;
    std::error_code ec;
    // Read-only directories would stop the removal; give the owner write access first.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The symlink test keeps chmod from following a link to a directory outside the tree,
        // since is_directory follows links.
        if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
    }
    // The iterator does not visit the root, so it is made writable separately.
    chmod(path.c_str(), 0700);
    std::filesystem::remove_all(path, ec);
}

// A xorshift generator picks one of ten words per step and appends a number below 1000 when x is
// divisible by 7; the same seed always gives the same text, and the final resize may cut a word.
std::string sampleText(int seed, std::size_t size) {
    static const char* words[] = {"archive ", "entry ", "header ", "stream ",   "window ",
                                  "block ",   "match ", "length ", "distance ", "code\n"};
    std::string s;
    // The product wraps modulo 2^32.
    std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(seed) * 7919u;
    while (s.size() < size) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        s += words[x % 10];
        if (x % 7 == 0) s += std::to_string(x % 1000);
    }
    s.resize(size);
    return s;
}

std::string readFile(const std::string& path) {
    std::string s;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return s;
    struct stat st {};
    // The size only reserves space; reading goes on until EOF, and a read error ends it with what
    // was read so far.
    if (fstat(fd, &st) == 0 && st.st_size > 0) s.reserve(static_cast<std::size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        s.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return s;
}

void writeFile(const std::string& path, const std::string& data) {
    std::filesystem::path p(path);
    std::error_code ec;
    // Errors are ignored; if the file cannot be opened, the write does nothing.
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

bool fileExists(const std::string& path) {
    struct stat st {};
    // lstat, so a dangling symbolic link still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

void setMtime(const std::string& path, long long seconds) {
    timespec times[2];
    // times[0] is the access time, times[1] the modification time.
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        ADD_FAILURE() << "cannot set the time of " << path << ": " << std::strerror(errno);
}

void setLocalMtime(const std::string& path, int year, int month, int day, int hour, int minute,
                   int second) {
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so month 1 becomes 0.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // -1 lets mktime decide from the host's time zone whether daylight saving applies.
    t.tm_isdst = -1;
    setMtime(path, static_cast<long long>(std::mktime(&t)));
}
