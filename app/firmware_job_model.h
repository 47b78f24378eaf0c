// What the firmware dialog shows and sends, without Qt: the job commands it
// offers, the job built from the chosen image files, the model check, the
// version each target should come back with, and the texts of the rollout's
// rows and message line. Tests call it directly.
#pragma once

#include "app/copydata_records.h"
#include "core/rollout_engine.h"
#include "core/rollout_rows.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

// What the inspection tool said about a chosen image; both empty when it
// could not describe it.
using DescribedImage = core::ImageVersion;

// A target whose model names none of the described images.
struct ModelMismatch {
    std::string mac, model;
    std::string images;  // the images' names, ", " between them
};
// Each target (MAC, model text) whose model names none of the described
// images; empty when every model matches, or when no image name or model is
// known.
std::vector<ModelMismatch> ModelMismatches(
    const std::vector<std::pair<std::string, std::string>>& targets,
    const std::vector<std::string>& imageNames);
// "02-… is a KM-R16, the image is for KM-R8": a line of the question.
std::string MismatchLine(const ModelMismatch& mismatch);
// "model KM-R16 does not match the image (KM-R8)": a skipped row's reason.
std::string MismatchReason(const ModelMismatch& mismatch);

// The question before a job with mismatches: a line for each, then what
// the answers do.
std::string ModelQuestion(const std::vector<ModelMismatch>& mismatches);

using core::ExpectedVersion;

// The job for `targets` (MAC texts) and `images`: the images' common folder
// becomes the job's directory (the TFTP server serves it), each file name an
// entry. Null and *error when there is no target or image, a MAC does not
// parse, a file does not exist (`exists` decides), the images lie in more
// than one folder, or a value exceeds the record's limits.
std::unique_ptr<FwJobRecord> BuildDialogJob(const std::vector<std::string>& targets,
                                            const std::vector<FirmwareImageChoice>& images,
                                            const std::function<bool(const std::string&)>& exists,
                                            std::string* error);

// Targets one job record holds.
inline constexpr size_t kMaxJobTargets = 256;
// A group the rollout hands out, cut into jobs that each fit one record.
std::vector<std::vector<std::string>> SplitIntoJobs(const std::vector<std::string>& group);

// The order of the target table, and its Served cells.
using core::ServedText;
using core::ShownBefore;
// "45 s", "3 min 20 s", "1 h 5 min".
std::string DurationText(double seconds);
// "about 4 min left", "less than a minute left"; "estimating the time left"
// before anything has been measured.
std::string TimeLeftText(std::optional<double> seconds);
// The rows by state in the engine's order of states, "3 done, 2 downloading,
// 30 queued"; states no row is in are left out.
std::string StateCountsText(const std::vector<core::RolloutRow>& rows);
// "Finished: 120 of 120 verified" or "Finished with errors: 117 of 120
// verified (1 failed, 1 not verified, 1 skipped)".
std::string FinishedText(const std::vector<core::RolloutRow>& rows);
bool AllDone(const std::vector<core::RolloutRow>& rows);
// Overall progress, 0 to 100: each row by its stage, a download by its bytes.
int ProgressPercent(const std::vector<core::RolloutRow>& rows);
// "2 checked devices hidden by the filter are not included."; empty for 0.
std::string HiddenNote(int hidden);

}  // namespace kelmora::app
