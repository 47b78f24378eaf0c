/*
 * Turns two kinds of command-line text into actions and sends those actions to devices. Both
 * parsers cut the text at its first '=', read MAC text on the left and settings or files on the
 * right, and return nullopt at the first part that does not parse, so a caller gets a complete
 * action or none. A firmware job is built once during parsing, as a check, and again from the same
 * fields when it is sent. An IP setting leaves by one of two protocols, chosen by the device type.
 */
#include "scan_actions.h"

#include "app/window_operations.h"
#include "devlink/capture_session.h"
#include "devlink/command_records.h"
#include "devlink/device_commands.h"
#include "platform/app_settings.h"
#include "platform/ipv4_text.h"
#include "udpdisc/specific_engine.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace kelmora::scan {

namespace {

// Empty pieces are kept: "a//b" gives "a", "" and "b", and empty text gives one empty piece, so a
// missing value reaches the caller's checks. The pieces are views into the text and last no longer
// than it does.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

}  // namespace

std::optional<IpSetAction> ParseIpSetAction(std::string_view text) {
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    const auto mac = devlink::ParseMacText(text.substr(0, eq));
    const auto values = Split(text.substr(eq + 1), '/');
    if (!mac || values.size() != 3)
        return std::nullopt;
    IpSetAction a;
    a.mac = *mac;
    uint32_t* fields[3] = {&a.ip, &a.mask, &a.gateway};
    for (size_t i = 0; i < 3; ++i) {
        const auto v = platform::ParseIpv4Text(values[i]);
        if (!v)
            return std::nullopt;
        *fields[i] = *v;
    }
    return a;
}

std::optional<FwJobAction> ParseFwJobAction(std::string_view text) {
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    FwJobAction a;
    for (std::string_view m : Split(text.substr(0, eq), ',')) {
        const auto mac = devlink::ParseMacText(m);
        if (!mac)
            return std::nullopt;
        a.targets.push_back(*mac);
    }
    std::string_view files = text.substr(eq + 1);
    // Only the first file may carry the folder, so the slash is sought before the first comma:
    // "fw/v2/a.bin,b.bin" gives folder "fw/v2" and files "a.bin" and "b.bin".
    const size_t firstEnd = std::min(files.find(','), files.size());
    const size_t slash = files.substr(0, firstEnd).rfind('/');
    a.folder = slash == std::string_view::npos ? "." : std::string(files.substr(0, slash));
    if (slash != std::string_view::npos)
        files = files.substr(slash + 1);
    for (std::string_view f : Split(files, ',')) {
        devlink::FirmwareJobFile file;
        const size_t at = f.rfind('@');
        if (at != std::string_view::npos) {
            const std::string type(f.substr(at + 1));
            char* end = nullptr;
            // Base 0 accepts prefixes: "@0x10" is 16 and "@010" is 8. The type is copied to a
            // string because strtoul needs terminated text.
            file.type = uint32_t(std::strtoul(type.c_str(), &end, 0));
            // The empty case needs its own test: after "a.bin@" strtoul stops at the terminator
            // and would pass for a valid 0.
            if (type.empty() || *end != '\0')
                return std::nullopt;
            f = f.substr(0, at);
        }
        if (f.empty() || f.find('/') != std::string_view::npos)
            return std::nullopt;
        file.name = std::string(f);
        a.files.push_back(std::move(file));
    }
    std::string why;
    // A trial build whose result is dropped: a job that cannot be built fails here, before
    // anything is sent.
    if (!devlink::BuildFirmwareJob(a.targets, a.folder, a.files, &why))
        return std::nullopt;
    return a;
}

bool SendIpSetAction(const IpSetAction& action, int32_t deviceType, const std::string& model) {
    if (deviceType == 1) {
        udpdisc::SpecificSetParams p{};
        std::memcpy(p.mac, action.mac.data(), 6);
        p.ip = action.ip;
        p.mask = action.mask;
        p.gateway = action.gateway;
        // The zeroed record and the size less one keep the model terminated; a longer model is
        // cut.
        std::strncpy(p.model, model.c_str(), sizeof p.model - 1);
        udpdisc::SetSpecificCredential(
            platform::ReadAppSetting(app::kSpecificCredentialKey, udpdisc::kDefaultCredential));
        udpdisc::SpecificSendSet(p);
        return true;  // a failure is the engine's console line
    }
    const devlink::MacBytes adapter = devlink::AdapterMac();
    return devlink::SendIpSet(action.mac.data(), adapter.data(), action.ip, action.mask,
                              action.gateway) == devlink::kOk;
}

bool SendFwJobAction(const FwJobAction& action) {
    std::string why;
    const auto job = devlink::BuildFirmwareJob(action.targets, action.folder, action.files, &why);
    char directory[256] = {};
    return job && devlink::StartFirmwareJob(*job, 0, directory) == devlink::kOk;
}

}  // namespace kelmora::scan
