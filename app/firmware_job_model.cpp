/*
 * Turns the operator's choices into firmware job records, and the rollout's rows into the texts
 * and the percentage shown while it runs. Before sending, ModelMismatches compares devices with
 * images and its result feeds the question and the skip reasons; SplitIntoJobs cuts a large group
 * into lists small enough for BuildDialogJob to make one record of each. The progress functions
 * work everything out from the rows passed in, so nothing is kept between calls.
 */
#include "app/firmware_job_model.h"

#include "devlink/device_frames.h"
#include "devlink/firmware_job_record.h"

#include "platform/ascii_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>
#include <tuple>

namespace kelmora::app {

// Each entry follows from its code alone: the code gives the job type, the job type gives the
// device command. The order is that of kFirmwareJobCodes.
std::vector<FirmwareJobKind> FirmwareJobKinds() {
    std::vector<FirmwareJobKind> kinds;
    for (uint32_t code : kFirmwareJobCodes) {
        FirmwareJobKind k;
        k.code = code;
        k.jobType = FirmwareJobType(code);
        k.command = devlink::FirmwareJobCommand(uint32_t(k.jobType));
        k.label = code == MSG_FW_JOB ? "Firmware update"
                                     : "Device job, type " + std::to_string(k.jobType);
        k.detail = "Copy-data code " + std::to_string(code) + ", job type " +
                   std::to_string(k.jobType) + ", device command " + std::to_string(k.command) +
                   (code == MSG_FW_JOB ? " (FIMR_SET_REQ)" : "");
        kinds.push_back(std::move(k));
    }
    return kinds;
}

std::vector<ModelMismatch> ModelMismatches(
    const std::vector<std::pair<std::string, std::string>>& targets,
    const std::vector<std::string>& imageNames) {
    // Names are trimmed and blank ones dropped, so an image without a known name neither matches a
    // device nor appears in the list.
    std::vector<std::string> names;
    for (const std::string& n : imageNames)
        if (!platform::TrimBlanks(n).empty())
            names.emplace_back(platform::TrimBlanks(n));
    std::vector<ModelMismatch> out;
    if (names.empty())
        return out;  // nothing known to compare with
    std::string list;
    for (const std::string& n : names)
        list += (list.empty() ? "" : ", ") + n;
    for (const auto& [mac, model] : targets) {
        const std::string m(platform::TrimBlanks(model));
        // A device with no known model is passed over, not reported.
        if (m.empty())
            continue;
        // One matching name is enough, whatever its case: with images KM-R8 and KM-R16, a km-r16
        // device passes and a KM-R24 is reported with the list "KM-R8, KM-R16".
        bool matches = false;
        for (const std::string& n : names)
            matches |= platform::EqualNoCase(n, m);
        if (!matches)
            out.push_back({mac, m, list});
    }
    return out;
}

std::string MismatchLine(const ModelMismatch& m) {
    return m.mac + " is a " + m.model + ", the image is for " + m.images;
}

std::string MismatchReason(const ModelMismatch& m) {
    return "model " + m.model + " does not match the image (" + m.images + ")";
}

std::string ModelQuestion(const std::vector<ModelMismatch>& mismatches) {
    std::string question = "The image does not match the model of " +
                           std::to_string(mismatches.size()) + " device(s):";
    for (const ModelMismatch& m : mismatches)
        question += "\n" + MismatchLine(m);
    return question +
           "\n\nSend anyway sends the job to all of them; Skip mismatched sends it only to the "
           "devices the image is for.";
}

// Stops at the first problem, writes its text to *error and returns null, so error must point to a
// string. On success *error is left as it was.
std::unique_ptr<FwJobRecord> BuildDialogJob(const std::vector<std::string>& targets,
                                            const std::vector<FirmwareImageChoice>& images,
                                            const std::function<bool(const std::string&)>& exists,
                                            std::string* error) {
    auto fail = [error](std::string text) {
        *error = std::move(text);
        return std::unique_ptr<FwJobRecord>();
    };
    if (targets.empty())
        return fail("No device is checked.");
    if (images.empty())
        return fail("Choose at least one image file.");
    std::vector<std::array<uint8_t, 6>> macs;
    for (const std::string& text : targets) {
        auto mac = devlink::ParseMacText(text);
        if (!mac)
            return fail("\"" + text + "\" is not a MAC address.");
        macs.push_back(*mac);
    }
    // The TFTP server serves one folder: every image must lie in it.
    std::optional<std::string> folder;
    std::vector<devlink::FirmwareJobFile> files;
    for (const FirmwareImageChoice& image : images) {
        if (!exists(image.path))
            return fail("The file " + image.path + " does not exist.");
        // The path is cut at its last slash: /srv/fw/a.bin gives folder /srv/fw and name a.bin,
        // /a.bin gives folder / and a bare a.bin gives folder ".".
        const size_t slash = image.path.rfind('/');
        const std::string dir = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : image.path.substr(0, slash);
        const std::string name =
            slash == std::string::npos ? image.path : image.path.substr(slash + 1);
        if (folder && *folder != dir)
            return fail("The images lie in different folders (" + *folder + ", " + dir +
                        "); the devices fetch every file of a job from one folder.");
        folder = dir;
        files.push_back({image.type, name});
    }
    std::string why;
    // folder holds a value here because images is not empty, so the loop has set it at least once.
    auto job = devlink::BuildFirmwareJob(macs, *folder, files, &why);
    if (!job)
        return fail("The job cannot be built: " + why + ".");
    return job;
}

std::vector<std::vector<std::string>> SplitIntoJobs(const std::vector<std::string>& group) {
    std::vector<std::vector<std::string>> jobs;
    // The min keeps the last slice inside the group: 600 targets give jobs of 256, 256 and 88. An
    // empty group gives no job.
    for (size_t i = 0; i < group.size(); i += kMaxJobTargets)
        jobs.emplace_back(
            group.begin() + std::ptrdiff_t(i),
            group.begin() + std::ptrdiff_t(std::min(group.size(), i + kMaxJobTargets)));
    return jobs;
}

std::string DurationText(double seconds) {
    // Rounding comes before the unit is chosen, so 59.6 s reads "1 min", not "60 s". A negative
    // time counts as 0.
    const long s = std::lround(std::max(0.0, seconds));
    if (s < 60)
        return std::to_string(s) + " s";
    if (s < 3600)
        return std::to_string(s / 60) + " min" +
               (s % 60 ? " " + std::to_string(s % 60) + " s" : "");
    // Rounded to whole minutes before splitting, so the minutes part stays below 60: 7190 s gives
    // 120 and reads "2 h", 3905 s gives 65 and reads "1 h 5 min".
    const long m = (s + 30) / 60;
    return std::to_string(m / 60) + " h" + (m % 60 ? " " + std::to_string(m % 60) + " min" : "");
}

std::string TimeLeftText(std::optional<double> seconds) {
    if (!seconds)
        return "estimating the time left";
    // Tested on the unrounded value: 59.9 s is still less than a minute, although it would round
    // to 1.
    if (*seconds < 60)
        return "less than a minute left";
    const long m = std::lround(*seconds / 60);
    if (m < 60)
        return "about " + std::to_string(m) + " min left";
    return "about " + std::to_string(m / 60) + " h" +
           (m % 60 ? " " + std::to_string(m % 60) + " min" : "") + " left";
}

namespace {

// StateCountsText and FinishedText both walk this table: its order is the order in the texts, and
// a state left out of it would vanish from them without notice.
constexpr core::RolloutState kStates[] = {
    core::RolloutState::Done,    core::RolloutState::NotVerified, core::RolloutState::Failed,
    core::RolloutState::Skipped, core::RolloutState::Returning,   core::RolloutState::Rebooting,
    core::RolloutState::Writing, core::RolloutState::Downloading, core::RolloutState::Sent,
    core::RolloutState::Queued,
};

size_t CountOf(const std::vector<core::RolloutRow>& rows, core::RolloutState state) {
    return size_t(std::count_if(rows.begin(), rows.end(),
                                [state](const core::RolloutRow& r) { return r.state == state; }));
}

std::string Lower(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::string StateCountsText(const std::vector<core::RolloutRow>& rows) {
    std::string text;
    for (core::RolloutState state : kStates)
        if (const size_t n = CountOf(rows, state))
            text += (text.empty() ? "" : ", ") + std::to_string(n) + " " +
                    Lower(core::StateText(state));
    return text;
}

// True for no rows at all, so an empty rollout ends as "Finished: 0 of 0 verified".
bool AllDone(const std::vector<core::RolloutRow>& rows) {
    return CountOf(rows, core::RolloutState::Done) == rows.size();
}

std::string FinishedText(const std::vector<core::RolloutRow>& rows) {
    const std::string verified = std::to_string(CountOf(rows, core::RolloutState::Done)) + " of " +
                                 std::to_string(rows.size()) + " verified";
    if (AllDone(rows))
        return "Finished: " + verified;
    std::string errors;
    for (core::RolloutState state : kStates) {
        if (state == core::RolloutState::Done)
            continue;
        if (const size_t n = CountOf(rows, state))
            errors += (errors.empty() ? "" : ", ") + std::to_string(n) + " " +
                      Lower(core::StateText(state));
    }
    return "Finished with errors: " + verified + " (" + errors + ")";
}

int ProgressPercent(const std::vector<core::RolloutRow>& rows) {
    // Also keeps the division at the end from dividing by zero.
    if (rows.empty())
        return 100;
    double sum = 0;
    for (const core::RolloutRow& r : rows) {
        using S = core::RolloutState;
        switch (r.state) {
            case S::Queued:
                break;
            case S::Sent:
                sum += 5;
                break;
            case S::Downloading:
                // A download moves a row from 5 to 60: half the bytes served gives 5 + 27.5 =
                // 32.5. The min holds it at 60 when bytesServed exceeds the total, and an unknown
                // total leaves it at 5.
                sum +=
                    5 + (r.bytesTotal > 0 ? 55.0 * double(std::min(r.bytesServed, r.bytesTotal)) /
                                                double(r.bytesTotal)
                                          : 0);
                break;
            case S::Writing:
                sum += 70;
                break;
            case S::Rebooting:
                sum += 80;
                break;
            case S::Returning:
                sum += 90;
                break;
            // Done, NotVerified, Failed and Skipped all land here, so a rollout with failures
            // still reaches 100.
            default:
                sum += 100;  // ended
        }
    }
    // The cut to int rounds down, so 100 appears only when every row has ended: one row Returning
    // among 199 ended ones gives 99.95 and shows 99.
    return int(sum / double(rows.size()));
}

std::string HiddenNote(int hidden) {
    if (hidden <= 0)
        return {};
    return hidden == 1
               ? "1 checked device hidden by the filter is not included."
               : std::to_string(hidden) + " checked devices hidden by the filter are not included.";
}

}  // namespace kelmora::app
