#include "core/link_down_text.h"

namespace kelmora::core {

std::string LinkDownText(std::time_t since) {
    std::tm local{};
    localtime_r(&since, &local);
    char clock[16];
    std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    return std::string("link down since ") + clock;
}

std::string LinkDownText(const RolloutLink& link, double nowSec) {
    if (!link.down)
        return {};
    const double ago = nowSec > link.sinceSec ? nowSec - link.sinceSec : 0;
    return LinkDownText(std::time(nullptr) - static_cast<std::time_t>(ago + 0.5));
}

}  // namespace kelmora::core
