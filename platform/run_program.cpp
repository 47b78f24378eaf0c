/*
 * Starts a child with both output streams on pipes, reads them until end of file or the deadline,
 * then reaps the child and turns its wait status into one number. One deadline covers both the
 * reading and the waiting, and the pipe ends close themselves whichever way the function returns.
 * A failure before the child runs comes back as error text, with started still false.
 */
#include "run_program.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kelmora::platform {
namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    ~Fd() { Close(); }
    void Close() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

bool MakePipe(Fd& readEnd, Fd& writeEnd) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0)
        return false;
    readEnd.fd = p[0];
    writeEnd.fd = p[1];
    return true;
}

// A normal exit gives the program's own code; death by a signal gives 128 plus its number, so
// SIGKILL (9) reads as 137.
int StatusOf(int wstatus) {
    if (WIFEXITED(wstatus))
        return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
        return 128 + WTERMSIG(wstatus);
    return -1;
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv, int timeoutMs) {
    ProgramResult result;
    if (argv.empty()) {
        result.error = "no program";
        return result;
    }
    Fd outR, outW, errR, errW;
    if (!MakePipe(outR, outW) || !MakePipe(errR, errW)) {
        result.error = std::strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The pipes are close-on-exec, so the child keeps just these duplicates, on which dup2 clears
    // the flag.
    posix_spawn_file_actions_adddup2(&actions, outW.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, errW.fd, 2);

    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write ends, or the reads below would not reach end of file when
    // the child exits.
    outW.Close();
    errW.Close();
    // posix_spawnp returns the error number itself, so errno is not consulted here.
    if (rc != 0) {
        result.error = argv[0] + ": " + std::strerror(rc);
        return result;
    }
    result.started = true;

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    char buffer[4096];
    while (outR.fd >= 0 || errR.fd >= 0) {
        // Both streams are polled together so that the child cannot block on one full pipe while
        // the other is read. poll() ignores a negative descriptor, so a closed stream keeps its
        // slot without effect.
        pollfd fds[2] = {{outR.fd, POLLIN, 0}, {errR.fd, POLLIN, 0}};
        int wait = -1;
        if (timeoutMs >= 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // The cast drops fractions, so less than one millisecond left already counts as
            // expired. Output read so far stays in the result.
            if (left.count() <= 0) {
                result.timedOut = true;
                break;
            }
            wait = static_cast<int>(left.count());
        }
        int n = ::poll(fds, 2, wait);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            Fd& fd = i == 0 ? outR : errR;
            ssize_t got = ::read(fd.fd, buffer, sizeof buffer);
            if (got > 0)
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR)
                fd.Close();
        }
    }
    int wstatus = 0;
    // A program that closed its output may still run: keep to the time limit.
    while (!result.timedOut && timeoutMs >= 0) {
        pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
        if (done == pid) {
            result.exitStatus = StatusOf(wstatus);
            return result;
        }
        if (done < 0 && errno != EINTR)
            break;
        if (Clock::now() >= deadline)
            result.timedOut = true;
        else
            ::usleep(10000);
    }
    // A killed child must still be reaped below, or it would remain a zombie.
    if (result.timedOut)
        ::kill(pid, SIGKILL);
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    result.exitStatus = StatusOf(wstatus);
    return result;
}

std::string FindExecutable(const std::vector<std::string>& candidates) {
    for (const auto& path : candidates)
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    return {};
}

}  // namespace kelmora::platform
