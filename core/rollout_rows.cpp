#include "core/rollout_rows.h"

#include "platform/ascii_text.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

namespace kelmora::core {

std::string ExpectedVersion(const std::string& model, const std::vector<ImageVersion>& images) {
    const std::string_view m = platform::TrimBlanks(model);
    if (!m.empty())
        for (const ImageVersion& image : images)
            if (!image.version.empty() &&
                platform::EqualNoCase(platform::TrimBlanks(image.name), m))
                return image.version;
    return images.size() == 1 ? images[0].version : std::string();
}

bool ShownBefore(const RolloutRow& a, const RolloutRow& b) {
    // Ring 0 (outside rings) sorts after every ring.
    const auto key = [](const RolloutRow& r) {
        return std::make_tuple(r.ring == 0 ? 1 : 0, r.ring, r.order);
    };
    if (key(a) != key(b))
        return key(a) < key(b);
    return a.mac < b.mac;
}

std::string ServedText(uint64_t served, uint64_t total) {
    if (served == 0)
        return "-";
    const uint64_t scale = std::max(served, total);
    const bool mib = scale >= 1024 * 1024;
    const double unit = mib ? 1024.0 * 1024.0 : 1024.0;
    char text[64];
    if (total > 0)
        std::snprintf(text, sizeof text, "%.1f of %.1f %s", double(served) / unit,
                      double(total) / unit, mib ? "MiB" : "KiB");
    else
        std::snprintf(text, sizeof text, "%.1f %s", double(served) / unit, mib ? "MiB" : "KiB");
    return text;
}

}  // namespace kelmora::core
