#include "core/rollout_facts.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace kelmora::core {

using nlohmann::json;

namespace {

// Reads a field when it is there with the right type; anything else keeps
// the default, so a reply from an older or newer window still decodes. A
// number that does not fit the field (a negative count, a seq beyond 64
// bits) is not there either: cast, it would turn into another number.
template <typename T>
void Take(const json& j, const char* key, T* out) {
    auto it = j.find(key);
    if (it == j.end())
        return;
    if constexpr (std::is_same_v<T, bool>) {
        if (it->is_boolean())
            *out = it->get<bool>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (it->is_string())
            *out = it->get<std::string>();
    } else if constexpr (std::is_floating_point_v<T>) {
        if (it->is_number())
            *out = it->get<T>();
    } else if (it->is_number_unsigned()) {
        const auto v = it->get<uint64_t>();
        if (std::in_range<T>(v))
            *out = static_cast<T>(v);
    } else if (it->is_number_integer()) {
        const auto v = it->get<int64_t>();
        if (std::in_range<T>(v))
            *out = static_cast<T>(v);
    }
}

// A time sent as an age before the sender's now, on the local clock. An age
// that is missing or not a number says nothing about when: such a time is the
// clock's start, older than anything a follower waits for, so it never counts
// as a fresh answer. A negative one is taken as now.
double TimeFromAge(const json& j, double localNowSec, const char* key = "age") {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number())
        return 0;
    const double age = it->get<double>();
    if (!std::isfinite(age))
        return 0;
    return localNowSec - std::max(age, 0.0);
}

// Texts from the network or a window title may not be UTF-8: replaced, not thrown.
std::string Dump(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

json Parse(const std::string& text, bool* ok) {
    json j = json::parse(text, nullptr, false);
    *ok = !j.is_discarded() && j.is_object();
    return j;
}

}  // namespace

std::string EncodeFactsQuery(const RolloutFactsQuery& q) {
    return Dump(json{{"reply_to", q.replyTo},
                     {"macs", q.macs},
                     {"transfers_since", q.transfersSince},
                     {"scan_now", q.scanNow}});
}

std::optional<RolloutFactsQuery> DecodeFactsQuery(const std::string& text) {
    bool ok = false;
    json j = Parse(text, &ok);
    if (!ok)
        return std::nullopt;
    RolloutFactsQuery q;
    Take(j, "reply_to", &q.replyTo);
    Take(j, "transfers_since", &q.transfersSince);
    Take(j, "scan_now", &q.scanNow);
    if (auto it = j.find("macs"); it != j.end() && it->is_array())
        for (const json& m : *it)
            if (m.is_string())
                q.macs.push_back(m.get<std::string>());
    if (q.replyTo.empty())
        return std::nullopt;
    return q;
}

std::string EncodeFacts(const RolloutFacts& f) {
    json devices = json::array();
    for (const RolloutDeviceFacts& d : f.devices)
        devices.push_back({{"mac", d.mac},
                           {"ip", d.ip},
                           {"model", d.model},
                           {"version", d.version},
                           {"location", d.location},
                           {"ring_role", d.ringRole},
                           {"ring_no", d.ringNo},
                           {"ring_order", d.ringOrder},
                           {"a_link", d.portALink},
                           {"b_link", d.portBLink},
                           {"a_blocking", d.portABlocking},
                           {"b_blocking", d.portBBlocking},
                           {"age", f.nowSec - d.heardSec}});
    json transfers = json::array();
    for (const RolloutTransfer& t : f.transfers)
        transfers.push_back({{"seq", t.seq},
                             {"client", t.client},
                             {"file", t.file},
                             {"ended", t.ended},
                             {"complete", t.complete},
                             {"bytes", t.bytes},
                             {"total", t.total},
                             {"blocks", t.blocks},
                             {"block_count", t.blockCount},
                             {"reason", t.reason},
                             {"age", f.nowSec - t.atSec}});
    // Device texts are 8-bit and may not be UTF-8.
    json reply{{"scanning", f.scanning},
               {"devices", devices},
               {"transfers", transfers},
               {"next_seq", f.nextSeq},
               {"link_down", f.link.down}};
    if (f.link.down)
        reply["link_down_age"] = f.nowSec - f.link.sinceSec;
    return Dump(reply);
}

std::optional<RolloutFacts> DecodeFacts(const std::string& text, double localNowSec) {
    bool ok = false;
    json j = Parse(text, &ok);
    if (!ok)
        return std::nullopt;
    RolloutFacts f;
    f.nowSec = localNowSec;
    Take(j, "scanning", &f.scanning);
    Take(j, "next_seq", &f.nextSeq);
    Take(j, "link_down", &f.link.down);
    // Without its age a drop is taken to have begun now.
    if (f.link.down)
        f.link.sinceSec = j.contains("link_down_age") ? TimeFromAge(j, localNowSec, "link_down_age")
                                                      : localNowSec;
    if (auto it = j.find("devices"); it != j.end() && it->is_array()) {
        for (const json& e : *it) {
            if (!e.is_object())
                continue;
            RolloutDeviceFacts d;
            Take(e, "mac", &d.mac);
            Take(e, "ip", &d.ip);
            Take(e, "model", &d.model);
            Take(e, "version", &d.version);
            Take(e, "location", &d.location);
            Take(e, "ring_role", &d.ringRole);
            Take(e, "ring_no", &d.ringNo);
            Take(e, "ring_order", &d.ringOrder);
            Take(e, "a_link", &d.portALink);
            Take(e, "b_link", &d.portBLink);
            Take(e, "a_blocking", &d.portABlocking);
            Take(e, "b_blocking", &d.portBBlocking);
            d.heardSec = TimeFromAge(e, localNowSec);
            if (!d.mac.empty())
                f.devices.push_back(std::move(d));
        }
    }
    if (auto it = j.find("transfers"); it != j.end() && it->is_array()) {
        for (const json& e : *it) {
            if (!e.is_object())
                continue;
            RolloutTransfer t;
            Take(e, "seq", &t.seq);
            Take(e, "client", &t.client);
            Take(e, "file", &t.file);
            Take(e, "ended", &t.ended);
            Take(e, "complete", &t.complete);
            Take(e, "bytes", &t.bytes);
            Take(e, "total", &t.total);
            Take(e, "blocks", &t.blocks);
            Take(e, "block_count", &t.blockCount);
            Take(e, "reason", &t.reason);
            t.atSec = TimeFromAge(e, localNowSec);
            f.transfers.push_back(std::move(t));
        }
    }
    return f;
}

}  // namespace kelmora::core
