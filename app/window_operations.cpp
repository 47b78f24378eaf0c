#include "app/window_operations.h"

#include "devlink/capture_session.h"
#include "devlink/scan_engine.h"
#include "devlink/trace.h"
#include "tftp/tftp_service.h"

#include <cstdio>

namespace kelmora::app {
namespace {

void NotInThisBuild(const char* operation) {
    std::fprintf(stderr, "veyra: %s is not available in this build\n", operation);
}

}  // namespace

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

    // UDP discovery: until its engine is linked in, it never starts, so timer 3
    // never runs and a stop has nothing to stop.
    ops.specificStopPending = [] { return false; };
    ops.specificInit = [](int, uint8_t*, size_t) {
        NotInThisBuild("UDP discovery");
        return -1;
    };
    ops.specificStartReceiver = [] { return -1; };
    ops.specificSendProbe = [] { return -1; };
    ops.specificReceiverExists = [] { return false; };
    ops.specificStop = [] {};
    ops.specificSendSet = [](const SpecificSetParams&) { NotInThisBuild("SpecificSendSet"); };

    ops.ipSetFromRecord = [](const IpSetRecord&) { NotInThisBuild("IpSetFromRecord"); };
    ops.sendAddrPair = [](const AddrPairRecord&) {
        NotInThisBuild("SendAddrPair");
        return -4;
    };
    ops.startFirmwareJob = [](const FwJobRecord&, int) { NotInThisBuild("StartFirmwareJob"); };
    // The server reports its start-up, or why it did not start, on standard
    // output and in its log; a refusal (a service that could not be stopped,
    // another server on the PC) leaves the program running and is passed on
    // to the diagnostics as soon as TftpStart returns.
    ops.tftpStart = [] {
        tftp::TftpStartResult r = tftp::TftpStart();
        if (r != tftp::TftpStartResult::Started && r != tftp::TftpStartResult::AlreadyRunning)
            devlink::Diagnostic(tftp::DescribeStartResult(r));
    };
    return ops;
}

}  // namespace kelmora::app
