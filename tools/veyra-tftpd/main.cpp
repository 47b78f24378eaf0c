// veyra-tftpd: runs the program's built-in TFTP server on its own, with the
// same settings file rules (<folder>/veyra-tftpd.ini, KELMORA_HOME honoured).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/capture_rights.h"
#include "platform/packet_sockets.h"
#include "platform/privileged_socket.h"
#include "platform/program_paths.h"
#include "tftp/served_folder.h"
#include "tftp/tftp_config.h"
#include "tftp/tftp_service.h"
#include "veyra-tftpd_help.h"

namespace {

// The text comes from the manual page (packaging/man/veyra-tftpd.1.scd).
void Usage(FILE* to) {
    std::fputs(kelmora::help::kText, to);
    std::fputs(("\n" + kelmora::platform::DescribeProgramFolder()).c_str(), to);
}

// True when the settings file names a folder to serve (bare or alias) that
// is not refused; otherwise the refusals are printed.
bool HasHomeEntry(const kelmora::tftp::TftpFileNames& files) {
    kelmora::tftp::TftpConfig scratch;
    std::string refusals;
    kelmora::tftp::ReadHomeSection(
        files.settingsFile, "", &scratch,
        [&](const std::string& text, int level) {
            if (level == 0)
                refusals += "veyra-tftpd: " + text + "\n";
        },
        kelmora::tftp::GuardedFoldersOf(files));
    if (scratch.homes[0].target.empty())
        std::fputs(refusals.c_str(), stderr);
    return !scratch.homes[0].target.empty();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kelmora::tftp;
    TftpStartOptions options;
    options.stopInstalledService = false;
    std::string firmwareDir;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "veyra-tftpd: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "-d" || a == "--firmware-dir") {
            firmwareDir = value();
        } else if (a == "-p" || a == "--port") {
            char* end = nullptr;
            long port = std::strtol(value(), &end, 10);
            if (*end || port < 1 || port > 65535) {
                std::fprintf(stderr, "veyra-tftpd: invalid port\n");
                return 2;
            }
            options.server.detectedPort = static_cast<uint16_t>(port);
        } else if (a == "--stop-service") {
            options.stopInstalledService = true;
        } else if (a == "-h" || a == "--help") {
            Usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "veyra-tftpd: unknown option %s\n", a.c_str());
            Usage(stderr);
            return 2;
        }
    }

    // Block the stop signals before any server thread exists, then wait for one.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // It serves what it is told to and nothing else: no folder of its own.
    options.server.files.defaultHome.clear();
    if (!firmwareDir.empty()) {
        std::string problem = SetFirmwareDirectory(firmwareDir);
        if (!problem.empty()) {
            std::fprintf(stderr, "veyra-tftpd: %s\n", problem.c_str());
            return 2;
        }
    } else if (!HasHomeEntry(options.server.files)) {
        std::fprintf(stderr,
                     "veyra-tftpd: no folder to serve: pass -d DIR, a folder that holds only "
                     "firmware images, or name one in [HOME] of %s\n",
                     options.server.files.settingsFile.c_str());
        return 2;
    }
    // A port this user cannot have ends the start with the reason and the fix.
    if (const uint16_t port = options.server.detectedPort;
        port < 1024 && !kelmora::platform::CanBindPortDirectly(port)) {
        const std::string problem = port == kelmora::platform::kTftpPrivilegedPort
                                        ? kelmora::platform::SocketRightsProblem()
                                        : kelmora::platform::PrivilegedPortProblem(port);
        if (!problem.empty()) {
            std::fprintf(stderr, "veyra-tftpd: %s\n", problem.c_str());
            return 1;
        }
    }
    std::printf("settings: %s\n", options.server.files.settingsFile.c_str());
    TftpStartResult r = TftpStart(options);
    if (r != TftpStartResult::Started) {
        std::fprintf(stderr, "veyra-tftpd: %s\n", DescribeStartResult(r));
        return 1;
    }
    // Says what it serves, as the log's summary does, and whether the first
    // build bound an address; the server retries meanwhile.
    if (TftpServer* server = RunningTftpServer()) {
        for (const auto& line : ServedFolderLines(server->config(), GetFirmwareDirectory()))
            std::fprintf(stderr, "veyra-tftpd: %s\n", line.c_str());
        server->WaitBuilds(1, std::chrono::seconds(5));
    }
    TftpServiceStatus status = GetTftpServiceStatus();
    std::printf("%s\n", status.listening ? "listening" : status.reason.c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stopSignals, &sig);
    // The server lives until the process ends, as inside the program.
    std::fflush(stdout);
    std::_Exit(0);
}
