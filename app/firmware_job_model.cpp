#include "app/firmware_job_model.h"

#include "devlink/device_frames.h"
#include "devlink/firmware_job_record.h"

#include "platform/ascii_text.h"

#include <optional>

namespace kelmora::app {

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

std::vector<std::string> ModelMismatches(
    const std::vector<std::pair<std::string, std::string>>& targets,
    const std::vector<std::string>& imageNames) {
    std::vector<std::string> names;
    for (const std::string& n : imageNames)
        if (!platform::TrimBlanks(n).empty())
            names.emplace_back(platform::TrimBlanks(n));
    std::vector<std::string> out;
    if (names.empty())
        return out;  // nothing known to compare with
    std::string list;
    for (const std::string& n : names)
        list += (list.empty() ? "" : ", ") + n;
    for (const auto& [mac, model] : targets) {
        const std::string m(platform::TrimBlanks(model));
        if (m.empty())
            continue;
        bool matches = false;
        for (const std::string& n : names)
            matches |= platform::EqualNoCase(n, m);
        if (!matches)
            out.push_back(mac + " is a " + m + ", the image is for " + list);
    }
    return out;
}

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
    auto job = devlink::BuildFirmwareJob(macs, *folder, files, &why);
    if (!job)
        return fail("The job cannot be built: " + why + ".");
    return job;
}

namespace {

// How far along a target is, 0 (no answer yet) to 4 (ended), for the
// overall progress bar.
int Stage(const core::FirmwareUpdateTracker::Row& row) {
    using State = core::FirmwareUpdateTracker::State;
    if (row.state == State::Done || row.state == State::Failed)
        return 4;
    if (!row.progressed)
        return 0;
    if (row.status.rfind("Rebooting", 0) == 0)
        return 3;
    if (row.status.rfind("Writing", 0) == 0)
        return 2;
    return 1;
}

}  // namespace

FirmwareJobProgress::FirmwareJobProgress(const std::vector<std::string>& targets,
                                         double silenceLimitSec, double startSec)
    : tracker_(targets, silenceLimitSec, startSec) {}

bool FirmwareJobProgress::OnStatus(const std::string& mac, const std::string& status,
                                   double nowSec) {
    return tracker_.OnReport(mac, status, nowSec);
}

bool FirmwareJobProgress::CheckSilence(double nowSec) {
    return tracker_.CheckSilence(nowSec);
}

bool FirmwareJobProgress::Ended() const {
    return tracker_.Count(State::Done) + tracker_.Count(State::Failed) == tracker_.Rows().size();
}

const char* FirmwareJobProgress::StateText(State state) {
    switch (state) {
        case State::Waiting:
            return "Waiting";
        case State::Running:
            return "Running";
        case State::Done:
            return "Done";
        case State::Failed:
            return "Failed";
        case State::Silent:
            return "No answer";
    }
    return "Waiting";
}

std::vector<FirmwareJobProgress::RowView> FirmwareJobProgress::Rows() const {
    std::vector<RowView> rows;
    for (const auto& [mac, row] : tracker_.Rows())
        rows.push_back(
            {mac, row.status.empty() ? "-" : row.status, StateText(row.state), row.state});
    return rows;
}

FirmwareJobProgress::Summary FirmwareJobProgress::Summarize() const {
    Summary s;
    s.total = tracker_.Rows().size();
    s.done = tracker_.Count(State::Done);
    s.failed = tracker_.Count(State::Failed);
    s.silent = tracker_.Count(State::Silent);
    int stages = 0;
    for (const auto& [mac, row] : tracker_.Rows())
        stages += Stage(row);
    s.percent = s.total == 0 ? 100 : int(stages * 100 / int(4 * s.total));
    return s;
}

}  // namespace kelmora::app
