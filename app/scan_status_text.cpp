/*
 * Turns a link-loss time into status text in local time, as "link down since 14:03:07".
 */
#include "app/scan_status_text.h"

namespace kelmora::app {

std::string LinkDownText(std::time_t since) {
    std::tm local{};
    localtime_r(&since, &local);
    char clock[16];
    std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    return std::string("link down since ") + clock;
}

}  // namespace kelmora::app
