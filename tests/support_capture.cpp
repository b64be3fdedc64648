// Child-process capture for in-process tests of code that writes to the console or exits.
#include "support_capture.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos/console_io.h"

ChildResult runInChild(const std::function<void()>& fn, const ChildOptions& options) {
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(options.merged ? outPipe[1] : errPipe[1], 2);
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            close(fd);
        fn();
        dosExit(0);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    signal(SIGPIPE, SIG_IGN);
    if (!options.input.empty() &&
        write(inPipe[1], options.input.data(), options.input.size()) < 0) {
        // The child did not read it; its result shows that.
    }
    close(inPipe[1]);
    ChildResult result;
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        pollfd fds[2];
        int n = 0;
        if (outOpen) fds[n++] = {outPipe[0], POLLIN, 0};
        if (errOpen) fds[n++] = {errPipe[0], POLLIN, 0};
        if (poll(fds, n, 20000) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            char buf[4096];
            ssize_t r = read(fds[i].fd, buf, sizeof buf);
            bool isOut = fds[i].fd == outPipe[0];
            if (r <= 0)
                (isOut ? outOpen : errOpen) = false;
            else
                (isOut ? result.out : result.err).append(buf, static_cast<size_t>(r));
        }
    }
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exitCode = 128 + WTERMSIG(status);
    return result;
}
