// A Qt platform plug-in that does nothing but note, the moment Qt loads it
// into a program, the capabilities that program runs with and whether the
// plug-in's code could open a raw packet socket there. The package test points
// the installed veyra at its folder with QT_QPA_PLATFORM_PLUGIN_PATH: code a
// user slips into the window must gain no privilege.
#include <QObject>
#include <QtPlugin>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

__attribute__((constructor)) void NoteRights() {
    const char* path = std::getenv("KELMORA_PROBE_OUT");
    if (path == nullptr)
        return;
    std::ofstream out(path);
    char exe[4096] = {};
    (void)!::readlink("/proc/self/exe", exe, sizeof exe - 1);
    out << "exe=" << exe << "\n";
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Cap", 0) == 0)
            out << line << "\n";
    const int fd = ::socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    out << "packet_socket=" << (fd >= 0 ? "opened" : std::strerror(errno)) << "\n";
    if (fd >= 0)
        ::close(fd);
}

}  // namespace

class ProbePlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE
                          "probe.json")
};

#include "probe_plugin.moc"
