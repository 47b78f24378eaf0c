// Feeds arbitrary payloads through the readers of the rollout facts query
// (code 140, from a sibling) and its reply (code 141, from the window), and
// the rollout engine through what a reply carries.
#include "core/rollout_engine.h"
#include "core/rollout_facts.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace kelmora::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (auto query = DecodeFactsQuery(text))
        (void)EncodeFactsQuery(*query);
    if (auto facts = DecodeFacts(text, 1000)) {
        (void)EncodeFacts(*facts);
        std::vector<RolloutTarget> targets;
        for (const RolloutDeviceFacts& d : facts->devices)
            targets.push_back({d.mac, "3.2.0.0"});
        RolloutEngine engine(targets, {{"KM-R8.bin"}, {4096}}, {}, facts->devices, 1000);
        for (const RolloutTransfer& t : facts->transfers)
            engine.OnTransfer(t, 1001);
        engine.OnFacts(facts->devices, 1002);
        engine.Tick(1003);
        (void)engine.TakeDispatches();
        (void)engine.SecondsLeft(1004);
    }
    return 0;
}
