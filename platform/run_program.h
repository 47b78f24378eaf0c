// Runs another program with an argument vector (never a shell) and collects
// its exit status and output: the Linux stand-in for starting a system tool
// with ShellExecute and waiting for it.
#pragma once

#include <string>
#include <vector>

namespace kelmora::platform {

struct ProgramResult {
    bool started = false;   // false: the program could not be started (see error)
    bool timedOut = false;  // the time limit passed; the program was killed
    int exitStatus = -1;    // exit code, or 128 + signal number
    std::string out;        // standard output
    std::string err;        // standard error
    std::string error;      // why it did not start
};

// Runs argv[0] (an absolute path, or a name looked up in PATH) with argv,
// standard input from /dev/null. timeoutMs < 0 waits without a limit.
ProgramResult RunProgram(const std::vector<std::string>& argv, int timeoutMs);

// The first of `candidates` that is an executable file; empty when none is.
std::string FindExecutable(const std::vector<std::string>& candidates);

}  // namespace kelmora::platform
