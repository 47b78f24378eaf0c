/*
 * Inspects the job's firmware files on disk and decides whether the job may go out.
 * InspectJobImages keeps one outcome per item, in item order; ImagesAccepted prints each as a JSON
 * line and gives the verdict, which force can override.
 */
#include "tools/veyractl/job_images.h"

#include "inspection.h"
#include "tools/veyractl/payloads.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>

namespace kelmora::veyractl {

std::string ImagePath(const app::FwJobRecord& job, size_t item) {
    // Item 0's directory applies to the whole job. "fw" and "a.bin" give "fw/a.bin", "fw/" gets no
    // second slash, and an empty directory leaves the bare file name.
    std::string dir = devlink::ReportSlotText(job.items[0].directory);
    const std::string file = devlink::ReportSlotText(job.items[item].fileName);
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\')
        dir += '/';
    return dir + file;
}

std::vector<JobImage> InspectJobImages(const app::FwJobRecord& job) {
    std::vector<JobImage> out;
    for (size_t i = 0; i < job.itemCount && i < app::kFwJobSlots; ++i) {
        const auto r = fwinspect_tool::InspectFile(ImagePath(job, i));
        JobImage image;
        image.path = r.file;
        image.result = r.result;
        image.error = r.error;
        // A negative result leaves name, version and suffix unset, with the error text kept beside
        // it.
        if (r.result >= 0) {
            image.name = r.name;
            image.version = fwinspect_tool::VersionText(r.version);
            image.suffix = r.suffix;
        }
        out.push_back(std::move(image));
    }
    return out;
}

bool ImagesAccepted(const std::vector<JobImage>& images, bool force) {
    bool accepted = true;
    for (const JobImage& image : images) {
        nlohmann::json j{{"image", image.path}, {"result", image.result}};
        if (image.rejected()) {
            j["error"] = image.error;
            accepted = false;
        } else {
            j["cpu_type"] = image.result;
            j["name"] = image.name;
            j["version"] = image.version;
            j["suffix"] = image.suffix;
        }
        // Invalid UTF-8 in a path or name is replaced, where the default handler would throw.
        std::cout << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
    }
    if (!accepted && force) {
        std::fprintf(stderr, "veyractl: sending the job with rejected images (--force)\n");
        return true;
    }
    if (!accepted)
        std::fprintf(stderr,
                     "veyractl: an image was rejected; the job was not sent "
                     "(--force sends it all the same)\n");
    return accepted;
}

}  // namespace kelmora::veyractl
