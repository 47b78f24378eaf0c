/*
 * Carries out a list of commands as one change, with a rollback. The outcome starts as success and
 * turns into a failure once a command or the final check says no.
 */
#include "tools/veyra-netconfig/netconfig_apply.h"

namespace kelmora::netconfig {

ChangeOutcome ApplyAllOrNothing(const std::vector<Command>& change,
                                const std::vector<Command>& restore, const CommandRunner& run,
                                const std::function<bool()>& took) {
    std::string failure;
    // Stops at the first failure, so restore must cope with a change that ended at any step, even
    // the first.
    for (const auto& command : change) {
        CommandResult r = run(command);
        if (!r.ok) {
            failure = r.error;
            break;
        }
    }
    if (failure.empty()) {
        // Asked only after every command succeeded.
        if (took())
            return {};
        failure = "the address did not appear on the interface";
    }
    std::string notRestored;
    for (const auto& command : restore) {
        CommandResult r = run(command);
        // Keeps the first restore error for the message while the remaining commands still run.
        if (!r.ok && notRestored.empty())
            notRestored = r.error;
    }
    ChangeOutcome out;
    out.exitCode = kExitFailed;
    out.message = failure + "; " +
                  (notRestored.empty()
                       ? "the previous settings were restored"
                       : "the previous settings could not all be restored (" + notRestored + ")");
    return out;
}

}  // namespace kelmora::netconfig
