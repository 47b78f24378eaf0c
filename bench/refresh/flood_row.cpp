#include "flood_row.h"

#include "flood_sender.h"
#include "netns.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace kelmora::bench {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double PeakRssMiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

}  // namespace

FloodFigures RunFlood(long devices, int seconds, int limit, const std::string& veyra,
                      const std::string& veyractl) {
    FloodFigures f;
    if (geteuid() != 0) {
        f.why = "needs root (network namespaces)";
        return f;
    }
    const fs::path dir = fs::temp_directory_path() / ("kelmora-flood-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all);
    {
        std::ofstream ini(dir / "scanconfig.ini");
        ini << "[SCANOPTION]\nautostop=0\n";
        if (limit > 0)
            ini << "maxdevices=" << limit << "\n";
    }
    setenv("KELMORA_HOME", dir.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);  // a bus of its own
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string error;
    auto net = netns::NetnsPair::Create({}, &error);
    if (!net) {
        f.why = error;
        return f;
    }
    auto ctl = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = {veyractl};
        argv.insert(argv.end(), args.begin(), args.end());
        return net->Wait(net->Spawn(net->nsA(), argv));
    };
    const pid_t program = net->Spawn(net->nsA(), {veyra, "h"});
    for (int i = 0; i < 200 && ctl({"--to", "Kelmora", "exists"}) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (ctl({"scan-adapter", "{" + net->ifA() + "}"}) != 0) {
        f.why = "veyra did not take the scan command";
        return f;
    }
    std::atomic<bool> stop{false};
    std::thread flooder([&] {
        netns::NetnsPair::RunIn(net->nsB(), [&] {
            f.sent = devsim::SendFlood({.interface = net->ifB(),
                                        .devices = size_t(devices),
                                        .perSecond = double(devices) / seconds},
                                       &stop, &error);
        });
    });
    std::vector<double> answers;
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(seconds)) {
        const auto t0 = Clock::now();
        const int status = ctl({"--to", "Kelmora", "exists"});
        answers.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        f.failed += status == 0 ? 0 : 1;
        std::this_thread::sleep_until(t0 + std::chrono::seconds(1));
    }
    f.commands = static_cast<int>(answers.size());
    f.peakRssMiB = PeakRssMiB(program);
    // SIGTERM while the flood still runs: the program must end by itself.
    const auto term = Clock::now();
    kill(program, SIGTERM);
    const int exitStatus = net->Wait(program);
    f.termMs = std::chrono::duration<double, std::milli>(Clock::now() - term).count();
    if (exitStatus != 0)
        f.why = "veyra ended with status " + std::to_string(exitStatus);
    stop = true;
    flooder.join();
    std::sort(answers.begin(), answers.end());
    if (!answers.empty()) {
        f.longestMs = answers.back();
        f.medianMs = answers[answers.size() / 2];
    }
    f.ran = true;
    net.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return f;
}

}  // namespace kelmora::bench
