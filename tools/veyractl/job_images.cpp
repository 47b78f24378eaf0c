/*
 * Resolves each image a firmware job names to a local path and records the inspection library's
 * verdict on it, in item order.
 */
#include "tools/veyractl/job_images.h"

#include "inspection.h"
#include "tools/veyractl/payloads.h"

namespace kelmora::veyractl {

std::string ImagePath(const app::FwJobRecord& job, size_t item) {
    // Slot 0 supplies the directory for every item; directories in later slots are not read.
    std::string dir = devlink::ReportSlotText(job.items[0].directory);
    const std::string file = devlink::ReportSlotText(job.items[item].fileName);
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\')
        dir += '/';
    return dir + file;
}

std::vector<JobImage> InspectJobImages(const app::FwJobRecord& job) {
    std::vector<JobImage> out;
    // The second bound keeps an itemCount larger than the slot array from indexing past it.
    for (size_t i = 0; i < job.itemCount && i < app::kFwJobSlots; ++i) {
        const auto r = fwinspect_tool::InspectFile(ImagePath(job, i));
        JobImage image;
        image.path = r.file;
        image.result = r.result;
        image.error = r.error;
        if (r.result >= 0) {
            image.name = r.name;
            image.version = fwinspect_tool::VersionText(r.version);
            image.suffix = r.suffix;
        }
        out.push_back(std::move(image));
    }
    return out;
}

}  // namespace kelmora::veyractl
