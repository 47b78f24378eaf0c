// What the firmware dialog shows and sends, without Qt: the job commands it
// offers, the job built from the chosen image files, and each target's
// progress from the status answers (status texts as FirmwareStatusText names
// them). Tests call it directly.
#pragma once

#include "app/copydata_records.h"
#include "core/firmware_update_tracker.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelmora::app {

// A firmware-job command: its copy-data code, the job type the code carries
// and the device command it puts on the wire.
struct FirmwareJobKind {
    uint32_t code = 0;
    int jobType = 0;
    uint32_t command = 0;
    std::string label;   // what the dialog's job-type box shows, in words
    std::string detail;  // its tooltip: code, job type and device command
};
// The five firmware-job codes, 112 (the firmware update, FIMR_SET_REQ) first.
std::vector<FirmwareJobKind> FirmwareJobKinds();

// The entry type a chosen image is sent with unless the operator changes it.
inline constexpr uint32_t kDefaultFirmwareEntryType = 1;

// An image file chosen for the job and the entry type it is sent with.
struct FirmwareImageChoice {
    std::string path;
    uint32_t type = kDefaultFirmwareEntryType;
};

// One line for each target (MAC, model text) whose model names none of the
// described images ("02-… is a KM-R16, the image is for KM-R8"); empty when
// every model matches, or when no image name or model is known.
std::vector<std::string> ModelMismatches(
    const std::vector<std::pair<std::string, std::string>>& targets,
    const std::vector<std::string>& imageNames);

// The job for `targets` (MAC texts) and `images`: the images' common folder
// becomes the job's directory (the TFTP server serves it), each file name an
// entry. Null and *error when there is no target or image, a MAC does not
// parse, a file does not exist (`exists` decides), the images lie in more
// than one folder, or a value exceeds the record's limits.
std::unique_ptr<FwJobRecord> BuildDialogJob(const std::vector<std::string>& targets,
                                            const std::vector<FirmwareImageChoice>& images,
                                            const std::function<bool(const std::string&)>& exists,
                                            std::string* error);

// The targets' progress while a job runs. A target that says nothing for
// longer than the limit is shown as not answering, never as done; its later
// answers are followed again.
class FirmwareJobProgress {
  public:
    using State = core::FirmwareUpdateTracker::State;
    struct RowView {
        std::string mac;
        std::string status;  // last status text, "-" before the first answer
        std::string state;   // "Waiting", "Running", "Done", "Failed", "No answer"
        State kind = State::Waiting;
    };
    struct Summary {
        size_t total = 0, done = 0, failed = 0, silent = 0;
        int percent = 0;  // overall progress, 100 once every target has ended
    };

    FirmwareJobProgress(const std::vector<std::string>& targets, double silenceLimitSec,
                        double startSec);

    // True when the answer changed what is shown.
    bool OnStatus(const std::string& mac, const std::string& status, double nowSec);
    bool CheckSilence(double nowSec);

    // Every target has reached Ready or Fail; silent ones keep the job open.
    bool Ended() const;
    std::vector<RowView> Rows() const;
    Summary Summarize() const;
    static const char* StateText(State state);

  private:
    core::FirmwareUpdateTracker tracker_;
};

}  // namespace kelmora::app
