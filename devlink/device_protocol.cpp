/*
 * Formats six bytes as upper-case hexadecimal pairs joined by dashes; 17 characters and the
 * terminator fill text exactly.
 */
#include "devlink/device_protocol.h"

#include <cstdio>

namespace kelmora::devlink {

std::string MacText(const uint8_t* mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

}  // namespace kelmora::devlink
