// The devices' side of a firmware update: a device named in a firmware-update
// request fetches every listed file over TFTP from the server the request
// names, checks that each arrived whole, and walks its status word through
// Downloading, Writing and Rebooting to Ready, with the outcome bits its
// options choose. While rebooting it is silent; afterwards it answers again,
// with its new version text when it has one. The status word is what the
// device answers to every status poll.
#pragma once

#include "device_addresses.h"
#include "event_log.h"
#include "firmware_job.h"
#include "fleet.h"
#include "tftp_fetch.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace kelmora::devsim {

// Status words: state in bits 0-27, outcome in bits 28-31 (0xA OK, 0xC Skip,
// 0xF Fail).
inline constexpr uint32_t kFwReady = 1, kFwDownloading = 2, kFwWriting = 3, kFwRebooting = 4;
inline constexpr uint32_t kFwOk = 0xA0000000, kFwSkip = 0xC0000000, kFwFail = 0xF0000000;

class FirmwareUpdater {
  public:
    // "Rebooting" is answered this long before the device goes silent, so a
    // status poll every second sees it.
    static constexpr double kRebootNoticeSec = 1.2;

    // With `addresses`, each device fetches from its own address; without,
    // from the interface's.
    FirmwareUpdater(Fleet* fleet, EventLog* events, DeviceAddresses* addresses = nullptr);
    ~FirmwareUpdater();
    FirmwareUpdater(const FirmwareUpdater&) = delete;
    FirmwareUpdater& operator=(const FirmwareUpdater&) = delete;

    // Readable when a transfer socket has data (an epoll descriptor).
    int Fd() const { return epoll_; }
    // A firmware-update request heard at nowSec: every named device that is
    // neither silent nor cut off starts (or restarts) its update.
    void OnJob(const FirmwareJob& job, double nowSec);
    // Reads the transfer sockets, retransmits, and moves updates on in time.
    // A device the cabling cuts off neither sends nor receives meanwhile.
    void Service(double nowSec);
    // What the device is doing: "idle", "downloading", "writing" or "rebooting".
    const char* Activity(size_t device) const;
    // The next time Service has timed work to do; infinity when none.
    double NextDeadline() const;
    size_t Running() const { return runs_.size(); }

  private:
    enum class Phase { Downloading, Writing, RebootNotice, Rebooting };
    struct Run {
        size_t device = 0;
        uint32_t server = 0;  // host order
        uint16_t port = 0;
        uint32_t from = 0;  // the fetch's own address (host order); 0: the interface's
        std::vector<FirmwareEntry> entries;
        size_t next = 0;  // entry to fetch next
        bool failWrite = false;
        bool fetchedAny = false;
        Phase phase = Phase::Downloading;
        double phaseEnd = 0;
        std::unique_ptr<TftpFetch> fetch;
    };

    void SetWord(size_t device, uint32_t word, double nowSec);
    // Starts the next file to fetch, or ends the download. False when the run ended.
    bool NextFile(Run& run, double nowSec);
    void EndDownload(Run& run, double nowSec);
    // Moves one run on; false when it ended and is to be removed.
    bool Advance(Run& run, double nowSec);
    FwOutcome OutcomeFor(const SimDevice& device, const std::string& file) const;

    Fleet* fleet_;
    EventLog* events_;
    DeviceAddresses* addresses_;
    int epoll_ = -1;
    std::map<size_t, Run> runs_;  // by device index
    // Fetches of whole files, kept for the device's retry time to answer the
    // last block again (their server may not have heard the last ACK), by
    // device index: a later file's replaces an earlier one's.
    struct Lingering {
        std::unique_ptr<TftpFetch> fetch;
        double until = 0;
    };
    std::map<size_t, Lingering> lingering_;
    static constexpr uint64_t kLingerTag = uint64_t{1} << 63;  // in the epoll data
};

}  // namespace kelmora::devsim
