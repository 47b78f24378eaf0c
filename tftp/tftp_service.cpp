/*
 * Keeps the process's one TFTP server and the result of the last start in a shared state, and
 * starts the server, by default after a pass that hands over from the installed service. One mutex
 * covers that state and is held for the whole of a start, so a status query or a folder change
 * made meanwhile waits for its end. The firmware directory and the journal exist apart from the
 * server, which gets them by shared pointer, so a folder set before or after the start reaches the
 * same object the server holds.
 */
#include "tftp_service.h"

#include <cstdio>
#include <mutex>

#include <strings.h>

#include "tftp/ini_section.h"

namespace kelmora::tftp {
namespace {

struct ServiceState {
    std::mutex mutex;
    std::shared_ptr<FirmwareDirectory> firmwareDirectory = std::make_shared<FirmwareDirectory>();
    // Never destroyed: the server lives until the process ends.
    TftpServer* server = nullptr;
    TftpServiceStatus status;
};

// Built at the first call, which the language makes thread-safe, and never deleted, so no static
// destructor takes the mutex away from a thread that still calls in at process exit.
ServiceState& State() {
    static ServiceState* state = new ServiceState;
    return *state;
}

void PrintStdout(std::string_view text) {
    // A string_view need not end in a null byte, so the length is passed; the flush brings the
    // text out at once when stdout is a pipe.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::string UnitFromSettings(const std::string& iniFile, std::string unit) {
    IniSectionReader reader(iniFile, "SERVICE");
    while (auto line = reader.Next()) {
        IniEntry e = SplitEntry(*line, '=');
        // The name matches in any case and the last non-empty value wins; "unit=" alone keeps the
        // unit passed in.
        if (::strcasecmp(e.name.c_str(), "unit") == 0 && !e.value.empty())
            unit = e.value;
    }
    return unit;
}

}  // namespace

const char* DescribeStartResult(TftpStartResult r) {
    switch (r) {
        case TftpStartResult::Started:
            return "TFTP server started";
        case TftpStartResult::AlreadyRunning:
            return "TFTP server already running in this process";
        case TftpStartResult::NamesHeld:
            return "TFTP server not started: another TFTP server is running on this PC";
        case TftpStartResult::ServiceNotStopped:
            return "TFTP server not started: the installed TFTP service did not stop";
        case TftpStartResult::Failed:
            break;
    }
    // Reached by Failed and by any value outside the enum, so the result is never null.
    return "TFTP server not started: its threads or names could not be created";
}

TftpStartResult TftpStart() {
    return TftpStart(TftpStartOptions{});
}

TftpStartResult TftpStart(TftpStartOptions options) {
    ServiceState& s = State();
    std::lock_guard lock(s.mutex);
    auto out = options.io.out ? options.io.out : PrintStdout;
    if (!options.server.out)
        options.server.out = out;
    if (!options.io.out)
        options.io.out = out;
    // running is read from s.server, so the pointer must be stored before this is called.
    auto finish = [&](TftpStartResult r) {
        s.status.attempted = true;
        s.status.lastResult = r;
        s.status.reason = DescribeStartResult(r);
        s.status.running = s.server != nullptr;
        return r;
    };
    if (s.server) {
        out(std::string(DescribeStartResult(TftpStartResult::AlreadyRunning)) + "\n");
        return finish(TftpStartResult::AlreadyRunning);
    }

    bool passOk = true;
    std::shared_ptr<ServiceManager> manager;
    std::string unit = UnitFromSettings(options.server.files.settingsFile, options.serviceUnit);
    if (options.stopInstalledService) {
        manager = options.serviceManager ? options.serviceManager : MakeSystemdServiceManager();
        passOk = ServiceHandOverPass(*manager, unit, options.io);
    }
    // Two passes, like the original on its NT-family systems: a service that
    // did not stop at the first pass gets a second chance.
    for (int pass = 0; pass < 2; ++pass) {
        // A start in pass 0 does not end the loop when the service is to be stopped: the hand-over
        // runs once more, and the s.server test below then prevents a second start.
        if (pass == 1 && options.stopInstalledService)
            passOk = ServiceHandOverPass(*manager, unit, options.io);
        if (!passOk) {
            out("Failed to Stop Service\n");
            continue;
        }
        if (s.server)
            continue;
        options.server.firmwareDirectory = s.firmwareDirectory;
        options.server.journal = BuiltInTransferJournal();
        auto server = std::make_unique<TftpServer>(options.server);
        TftpServer::StartResult r = server->Start();
        if (r != TftpServer::StartResult::Started) {
            server.reset();
            return finish(r == TftpServer::StartResult::NamesHeld ? TftpStartResult::NamesHeld
                                                                  : TftpStartResult::Failed);
        }
        // From here nothing deletes the server, so the pointer RunningTftpServer returns stays
        // valid after the lock is released.
        s.server = server.release();
        if (!options.stopInstalledService)
            break;
    }
    // The server decides, not passOk: only when both passes failed to stop the service is the
    // pointer still null here.
    return finish(s.server ? TftpStartResult::Started : TftpStartResult::ServiceNotStopped);
}

namespace {

// The folder a request without an alias is served from now, and why it is
// refused; the caller holds the state's lock.
std::string FolderProblemLocked(ServiceState& s) {
    std::string dir = s.firmwareDirectory->Get();
    if (s.server && s.server->config().AliasMode())
        return "";
    // The program's own folders, and those of the running server where its
    // files were named otherwise.
    GuardedFolders guarded = GuardedFoldersOf(ProgramTftpFileNames());
    if (s.server)
        guarded.insert(guarded.end(), s.server->guarded().begin(), s.server->guarded().end());
    if (dir.empty() && s.server && !s.server->homeRefusals().empty())
        return s.server->homeRefusals().front();
    // With no folder handed over, the check falls on the running server's first home, or on the
    // program's default before a start.
    if (dir.empty())
        dir = s.server ? s.server->config().homes[0].target : ProgramTftpFileNames().defaultHome;
    return ServedFolderProblem(dir, guarded);
}

}  // namespace

std::string SetFirmwareDirectory(std::string_view directory) {
    ServiceState& s = State();
    std::lock_guard lock(s.mutex);
    s.firmwareDirectory->Set(directory);
    return FolderProblemLocked(s);
}

std::string GetFirmwareDirectory() {
    // Takes no state lock, so it does not wait for a start in progress.
    return State().firmwareDirectory->Get();
}

TftpServiceStatus GetTftpServiceStatus() {
    ServiceState& s = State();
    std::lock_guard lock(s.mutex);
    TftpServiceStatus status = s.status;
    status.listening = s.server && !s.server->Listeners().empty();
    status.folderProblem = FolderProblemLocked(s);
    if (s.server && !s.server->fileRefusals().empty())
        status.filesProblem = s.server->fileRefusals().front();
    // Changes only the copy: the stored reason shows again once an address is bound.
    if (status.running && !status.listening)
        status.reason = kNotListeningText;
    return status;
}

std::shared_ptr<TransferJournal> BuiltInTransferJournal() {
    // Never destroyed, like the server that writes to it.
    static auto* journal =
        new std::shared_ptr<TransferJournal>(std::make_shared<TransferJournal>());
    // TftpStart calls this with the state's mutex held, so locking it here would deadlock; the
    // static's one-time initialization needs no lock.
    return *journal;
}

TftpServer* RunningTftpServer() {
    ServiceState& s = State();
    std::lock_guard lock(s.mutex);
    return s.server;
}

}  // namespace kelmora::tftp
