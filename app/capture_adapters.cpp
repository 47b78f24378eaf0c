/*
 * Reads the capture library's interfaces into plain records and derives system names and combo
 * texts from them. A machine without interfaces yields an empty list, not nullopt, which stands
 * for a failed call.
 */
#include "app/capture_adapters.h"

#include "platform/adapter_table.h"

#include <pcap/pcap.h>

namespace kelmora::app {

std::optional<std::vector<CaptureAdapter>> FindAllCaptureAdapters() {
    char err[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* all = nullptr;
    if (pcap_findalldevs(&all, err) != 0)
        return std::nullopt;
    std::vector<CaptureAdapter> out;
    for (pcap_if_t* d = all; d; d = d->next) {
        CaptureAdapter a;
        a.name = d->name ? d->name : "";
        a.description = d->description && *d->description ? d->description : a.name;
        a.loopback = (d->flags & PCAP_IF_LOOPBACK) != 0;
        a.hasAddress = d->addresses != nullptr;
        out.push_back(std::move(a));
    }
    // The records hold their own copies of the strings, so the library's list can be freed here.
    pcap_freealldevs(all);
    return out;
}

std::string SystemNameOf(const CaptureAdapter& adapter) {
    // A name such as "\Device\NPF_{12AB}" gives "{12AB}".
    auto brace = adapter.name.find('{');
    if (brace != std::string::npos)
        return adapter.name.substr(brace);
    return platform::BracedAdapterName(adapter.name);
}

std::vector<std::string> ComboEntries(const std::vector<CaptureAdapter>& adapters) {
    std::vector<std::string> out;
    for (const auto& a : adapters)
        if (!a.loopback && a.hasAddress)
            out.push_back(a.description);
    return out;
}

}  // namespace kelmora::app
