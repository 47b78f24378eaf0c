// The built-in TFTP server as the main window uses it: one server per
// process, started by copy-data code 111, serving from the firmware
// directory that the firmware-update command hands over.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "tftp/service_control.h"
#include "tftp/tftp_server.h"

namespace kelmora::tftp {

enum class TftpStartResult {
    Started,            // the server runs now
    AlreadyRunning,     // a server started earlier in this process runs on, untouched
    NamesHeld,          // another process runs a TFTP server: not started
    ServiceNotStopped,  // the installed service did not stop: not started
    Failed,             // threads or names could not be created: not started
};

struct TftpStartOptions {
    // Files, output; firmwareDirectory and journal are filled in by TftpStart.
    TftpServerOptions server;
    // Unit stopped before the start; the settings file's [SERVICE] unit= overrides it.
    std::string serviceUnit = kDefaultServiceUnit;
    bool stopInstalledService = true;
    std::shared_ptr<ServiceManager> serviceManager;  // default: systemd
    HandOverIo io;                                   // default: stdout, real sleeps
};

// Code 111. Returns once the server runs or was refused; a second call while
// a server runs leaves it alone and returns AlreadyRunning.
TftpStartResult TftpStart();
TftpStartResult TftpStart(TftpStartOptions options);

// Hands over FirmwareDirectory; safe from any thread, read for every request.
// Returns why the folder will not be served (it is or holds the folder of
// the program's settings or logs), or empty when it will; a refused folder
// is kept, and every request for it is refused.
std::string SetFirmwareDirectory(std::string_view directory);
// The folder handed over last, as the server reads it (with its final "/").
std::string GetFirmwareDirectory();

struct TftpServiceStatus {
    bool running = false;
    bool attempted = false;  // TftpStart has run at least once
    // Running with at least one listening address bound. A server that runs
    // but could bind none (port 69 without the right, an address the PC does
    // not have) keeps retrying and is "not listening" meanwhile.
    bool listening = false;
    TftpStartResult lastResult = TftpStartResult::Failed;
    std::string reason;  // readable text for lastResult, or the not-listening text
    // Why the folder that requests without an alias are served from is
    // refused (settings or log folder, or none at all); empty when it is served.
    std::string folderProblem;
    // Why the server reads no settings or writes no log: the folder is not
    // the user's alone. Empty when both are used.
    std::string filesProblem;
};

inline constexpr const char* kNotListeningText =
    "TFTP server started, not listening: no address could be bound (port 69 needs root or "
    "cap_net_bind_service)";
TftpServiceStatus GetTftpServiceStatus();

// The process's server while it runs (for tests and tools), else null.
TftpServer* RunningTftpServer();

// The journal of the built-in server's transfers; it exists (empty) before
// the server first runs, and lives as long as the process.
std::shared_ptr<TransferJournal> BuiltInTransferJournal();

const char* DescribeStartResult(TftpStartResult result);

}  // namespace kelmora::tftp
