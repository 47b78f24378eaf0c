// All or nothing: runs the commands of a change in order and, when one fails
// or the address does not show afterwards, runs the commands that put back
// what was there. The system is reached only through the runner and the
// check, so tests drive every path with fakes.
#pragma once

#include "tools/veyra-netconfig/netconfig_plan.h"

#include <functional>
#include <string>
#include <vector>

namespace kelmora::netconfig {

struct CommandResult {
    bool ok = false;
    std::string error;  // why not, for the operator
};
using CommandRunner = std::function<CommandResult(const Command&)>;

struct ChangeOutcome {
    int exitCode = kExitOk;
    std::string message;  // empty when the change took
};

// Runs `change`; at its first failure, or when `took` (the read-back) says no
// afterwards, runs every command of `restore` (each one, whatever the others
// did) and says what failed and whether the previous settings came back.
ChangeOutcome ApplyAllOrNothing(const std::vector<Command>& change,
                                const std::vector<Command>& restore, const CommandRunner& run,
                                const std::function<bool()>& took);

}  // namespace kelmora::netconfig
