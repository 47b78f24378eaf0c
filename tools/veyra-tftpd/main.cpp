// veyra-tftpd: runs the program's built-in TFTP server on its own, with the
// same settings file rules (<folder>/veyra-tftpd.ini, KELMORA_HOME honoured).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tftp/tftp_service.h"

namespace {

void Usage(FILE* to) {
    std::fputs(
        "usage: veyra-tftpd [options]\n"
        "  -d, --firmware-dir DIR  serve from DIR when the settings configure no aliases\n"
        "                          (default: the HOME directory of the settings file)\n"
        "  -p, --port PORT         port for automatically detected interfaces (default 69)\n"
        "  --stop-service          stop a running TFTPServer.service first, as the program does\n"
        "  -h, --help              show this help\n"
        "Settings: <folder>/veyra-tftpd.ini, where <folder> is KELMORA_HOME or the\n"
        "program's folder; [LISTEN-ON] 127.0.0.1:6969 restricts it to one address.\n",
        to);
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

    if (!firmwareDir.empty())
        SetFirmwareDirectory(firmwareDir);
    std::printf("settings: %s\n", options.server.files.settingsFile.c_str());
    TftpStartResult r = TftpStart(options);
    if (r != TftpStartResult::Started) {
        std::fprintf(stderr, "veyra-tftpd: %s\n", DescribeStartResult(r));
        return 1;
    }
    int sig = 0;
    sigwait(&stopSignals, &sig);
    // The server lives until the process ends, as inside the program.
    std::fflush(stdout);
    std::_Exit(0);
}
