// What the main window calls outside itself: the scan engine, UDP discovery,
// the IP setting and firmware commands, and the TFTP server.
// DefaultWindowOperations() wires each to the area that owns it; tests put
// recorders in.
#pragma once

#include "app/copydata_records.h"
#include "devlink/device_protocol.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace kelmora::app {

struct WindowOperations {
    // Scan engine (devlink).
    std::function<int(int mode)> openScanSession;
    std::function<int()> startReceiveThread;
    std::function<bool()> stopPending;  // g_bStop
    std::function<bool()> receiveThreadRunning;
    std::function<bool()> receiveThreadHandleHeld;
    std::function<int()> sendProbe;
    std::function<void()> sendStatusPoll;
    std::function<int()> deleteScanStopSession;

    // UDP discovery engine.
    std::function<bool()> specificStopPending;  // g_bSpecificStop
    // mode 1: receive socket; mode 0: send socket and probe into `probe`.
    std::function<int(int mode, uint8_t* probe, size_t probeSize)> specificInit;
    std::function<int()> specificStartReceiver;
    std::function<int()> specificSendProbe;
    std::function<bool()> specificReceiverExists;
    std::function<void()> specificStop;
    std::function<void(const SpecificSetParams&)> specificSendSet;

    // Device commands and the TFTP server.
    std::function<void(const IpSetRecord&)> ipSetFromRecord;
    std::function<int(const AddrPairRecord&)> sendAddrPair;
    // Writes the job's folder into firmwareDirectory (the window's 256-byte
    // FirmwareDirectory) and hands it to the TFTP server, then sends the job.
    std::function<void(const FwJobRecord&, int jobType, char* firmwareDirectory)> startFirmwareJob;
    // A firmware-status answer (header and first 44 payload bytes) to the
    // sibling windows as code 114.
    std::function<void(const std::array<uint8_t, devlink::kStatusAnswerRecordSize>&)>
        reportFirmwareStatus;
    // Starts the built-in TFTP server; the reason when it was refused, else
    // empty.
    std::function<std::string()> tftpStart;
    // Why the running server cannot serve yet (no address bound), else empty.
    std::function<std::string()> tftpListenProblem;
    // Why requests without an alias are not served now (the firmware folder
    // is or holds the settings or log folder, or there is none), else empty.
    std::function<std::string()> tftpFolderProblem;
};

// The setting (kelmora.ini, [Settings]) that holds the specific-type devices'
// credential; default "tarsk".
inline constexpr const char* kSpecificCredentialKey = "SpecificCredential";

WindowOperations DefaultWindowOperations();

}  // namespace kelmora::app
