#include "app/window_operations.h"

#include "devlink/capture_session.h"
#include "devlink/device_commands.h"
#include "devlink/scan_engine.h"
#include "devlink/trace.h"
#include "platform/app_settings.h"
#include "tftp/tftp_service.h"
#include "udpdisc/specific_engine.h"

#include <netinet/in.h>

#include <cstdio>
#include <memory>

namespace kelmora::app {
WindowOperations DefaultWindowOperations() {
    WindowOperations ops;
    ops.openScanSession = [](int mode) { return devlink::OpenScanSession(mode); };
    ops.startReceiveThread = [] { return devlink::StartReceiveThread(); };
    ops.stopPending = [] { return devlink::g_bStop.load() != 0; };
    ops.receiveThreadRunning = [] { return devlink::ReceiveThreadRunning(); };
    ops.receiveThreadHandleHeld = [] { return devlink::ReceiveThreadHandleHeld(); };
    ops.sendProbe = [] { return devlink::SendProbe(); };
    ops.sendStatusPoll = [] { devlink::SendStatusPoll(); };
    ops.deleteScanStopSession = [] { return devlink::DeleteScanStopSession(); };

    // UDP discovery. The probe destination lives with the window's
    // operations; the probe is the window's own buffer, which SpecificInit
    // prepares in mode 0.
    struct ProbeTarget {
        sockaddr_in destination{};
        const uint8_t* probe = nullptr;
    };
    auto target = std::make_shared<ProbeTarget>();
    ops.specificStopPending = [] { return udpdisc::g_bSpecificStop.load() != 0; };
    ops.specificInit = [target](int mode, uint8_t* probe, size_t probeSize) {
        if (mode == udpdisc::kSpecificSendMode && probe != nullptr &&
            probeSize >= udpdisc::kRequestSize)
            target->probe = probe;
        return udpdisc::SpecificInit(mode, &target->destination, probe);
    };
    ops.specificStartReceiver = [] { return udpdisc::SpecificStartReceiver(); };
    ops.specificSendProbe = [target] {
        static const udpdisc::SpecificRequest unprepared{};
        return udpdisc::SpecificSendProbe(target->destination,
                                          target->probe ? target->probe : unprepared.data());
    };
    ops.specificReceiverExists = [] { return udpdisc::SpecificReceiverExists(); };
    ops.specificStop = [] { udpdisc::SpecificStop(); };
    // The device credential is read from the program's settings at each set
    // request, so an edited setting applies at once; it is never logged.
    ops.specificSendSet = [](const SpecificSetParams& p) {
        udpdisc::SetSpecificCredential(
            platform::ReadAppSetting(kSpecificCredentialKey, udpdisc::kDefaultCredential));
        udpdisc::SpecificSendSet(p);
    };

    // A failed send is not passed back to the sibling (no session open, or
    // the adapter refused the frame): the command answers 0 whatever happens.
    ops.ipSetFromRecord = [](const IpSetRecord& record) { devlink::IpSetFromRecord(record); };
    ops.sendAddrPair = [](const AddrPairRecord& record) { return devlink::SendAddrPair(record); };
    // The job's folder goes to the TFTP server before the request goes out,
    // so the devices find their files from their first request on.
    ops.startFirmwareJob = [](const FwJobRecord& job, int jobType, char* firmwareDirectory) {
        devlink::StartFirmwareJob(job, jobType, firmwareDirectory, [](const char* dir) {
            if (std::string problem = tftp::SetFirmwareDirectory(dir); !problem.empty())
                devlink::Diagnostic(problem);
        });
    };
    ops.reportFirmwareStatus = devlink::ReportFirmwareStatus;
    // The server reports its start-up, or why it did not start, on standard
    // output and in its log; a refusal (a service that could not be stopped,
    // another server on the PC) leaves the program running and is passed on
    // to the diagnostics and to the window as soon as TftpStart returns.
    ops.tftpStart = []() -> std::string {
        tftp::TftpStartResult r = tftp::TftpStart();
        if (r == tftp::TftpStartResult::Started || r == tftp::TftpStartResult::AlreadyRunning)
            return {};
        std::string refused = tftp::DescribeStartResult(r);
        devlink::Diagnostic(refused);
        return refused;
    };
    ops.tftpListenProblem = []() -> std::string {
        tftp::TftpServiceStatus status = tftp::GetTftpServiceStatus();
        return status.running && !status.listening ? status.reason : std::string();
    };
    // A refused settings or log folder is said too when the served one is fine.
    ops.tftpFolderProblem = [] {
        tftp::TftpServiceStatus status = tftp::GetTftpServiceStatus();
        return status.folderProblem.empty() ? status.filesProblem : status.folderProblem;
    };
    return ops;
}

}  // namespace kelmora::app
