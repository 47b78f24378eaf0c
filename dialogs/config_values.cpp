/*
 * Moves the Config dialog's settings between scanconfig.ini and a ConfigValues struct, and turns a
 * stored number into a position in a drop-down list. Loading and saving both go key by key through
 * the platform's profile functions, and no state is kept between calls. Loading reports no errors,
 * while saving stops at the first key that cannot be written.
 */
#include "dialogs/config_values.h"

#include "platform/profile_ini.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace kelmora::dialogs {

int ListIndexFor(const ListRange& list, int value) {
    // Both ends of the range count as inside. With kDeleteTimeList {2, 60, 0}, 10 gives index 8
    // and 61 gives 0; with kPacketIntervalList {1, 10, 1}, 0 gives index 1, the item "2".
    return value >= list.first && value <= list.last ? value - list.first : list.fallbackIndex;
}

ConfigValues ReadConfigValues(const std::string& path) {
    using platform::GetProfileInt;
    // Each key's fallback is taken from this untouched instance, so a default is changed in the
    // struct's initializers, not here.
    ConfigValues d;  // the dialog's defaults
    ConfigValues v;
    // Numbers are kept as read, without a range check; ListIndexFor deals with one that its list
    // does not offer.
    v.ordering = GetProfileInt(path, "RINGSTATE", "ordering", d.ordering);
    v.sring = GetProfileInt(path, "RINGSTATE", "sring", d.sring);
    v.stp = GetProfileInt(path, "RINGSTATE", "stp", d.stp);
    v.erps = GetProfileInt(path, "RINGSTATE", "erps", d.erps);
    v.badpacket = GetProfileInt(path, "SCANOPTION", "badpacket", d.badpacket);
    v.specifictype = GetProfileInt(path, "SCANOPTION", "specifictype", d.specifictype);
    v.packetInterval = GetProfileInt(path, "SCANOPTION", "packetinterval", d.packetInterval);
    v.viewInterval = GetProfileInt(path, "SCANOPTION", "viewinterval", d.viewInterval);
    v.warningTime = GetProfileInt(path, "SCANOPTION", "warningtime", d.warningTime);
    v.deleteTime = GetProfileInt(path, "SCANOPTION", "deletetime", d.deleteTime);
    v.autostop = GetProfileInt(path, "SCANOPTION", "autostop", d.autostop);
    v.stopTime = GetProfileInt(path, "SCANOPTION", "stoptime", d.stopTime);
    return v;
}

bool SaveConfigValues(const std::string& path, const ConfigValues& v, std::string* error) {
    // Array order is write order, so moving an entry changes which keys are already stored when a
    // later write fails.
    const std::pair<const char*, int> ring[] = {
        {"ordering", v.ordering}, {"sring", v.sring}, {"stp", v.stp}, {"erps", v.erps}};
    const std::pair<const char*, int> scan[] = {{"specifictype", v.specifictype},
                                                {"badpacket", v.badpacket},
                                                {"packetinterval", v.packetInterval},
                                                {"viewinterval", v.viewInterval},
                                                {"warningtime", v.warningTime},
                                                {"deletetime", v.deleteTime},
                                                {"autostop", v.autostop},
                                                {"stoptime", v.stopTime}};
    // `error` is written through only on failure, and must then point to a string.
    auto write = [&](const char* section, const char* key, int value) {
        if (platform::WriteProfileString(path, section, key, std::to_string(value)))
            return true;
        *error = "Cannot write " + path + ": " + std::strerror(errno);
        return false;
    };
    for (const auto& [key, value] : ring)
        if (!write("RINGSTATE", key, value))
            return false;
    for (const auto& [key, value] : scan)
        if (!write("SCANOPTION", key, value))
            return false;
    return true;
}

}  // namespace kelmora::dialogs
