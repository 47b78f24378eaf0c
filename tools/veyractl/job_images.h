// The images a firmware job names, inspected with the firmware inspection
// library before the job goes out: a file the library rejects is not sent
// unless the caller forces it.
#pragma once

#include "app/copydata_records.h"

#include <string>
#include <vector>

namespace kelmora::veyractl {

struct JobImage {
    std::string path;  // the job's directory joined with the file name
    int result = 0;    // the CPU type, or the library's negative result
    std::string name, version, suffix;
    std::string error;  // the library's reason for a rejection
    bool rejected() const { return result < 0; }
};

// The local path of item i: the directory with a "/" added where it lacks
// one, then the file name; the file name alone when the directory is empty.
std::string ImagePath(const app::FwJobRecord& job, size_t item);

std::vector<JobImage> InspectJobImages(const app::FwJobRecord& job);

// Prints one JSON line per image with what the library says of it; false
// when one is rejected and `force` is not set, after saying so on stderr.
bool ImagesAccepted(const std::vector<JobImage>& images, bool force);

}  // namespace kelmora::veyractl
