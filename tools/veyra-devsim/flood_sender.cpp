#include "flood_sender.h"

#include "answer_builder.h"
#include "link_port.h"

#include <chrono>
#include <thread>
#include <vector>

namespace kelmora::devsim {

long SendFlood(const FloodPlan& plan, const std::atomic<bool>* stop, std::string* error) {
    auto port = LinkPort::Open(plan.interface, error);
    if (!port)
        return -1;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    SimDevice device;
    device.model = "KM-FLOOD";
    device.location = "forged";
    size_t sent = 0;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<const std::vector<uint8_t>*> batch;
    while (sent < plan.devices && !(stop && stop->load())) {
        // As many as are due by now, so that the rate holds on a busy machine.
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        size_t due = std::min(plan.devices, static_cast<size_t>(elapsed * plan.perSecond) + 1);
        frames.clear();
        batch.clear();
        for (; sent < due; ++sent) {
            device.mac = plan.macBase;
            const size_t n = sent + ((size_t(plan.macBase[3]) << 16) |
                                     (size_t(plan.macBase[4]) << 8) | plan.macBase[5]);
            device.mac[3] = uint8_t(n >> 16);
            device.mac[4] = uint8_t(n >> 8);
            device.mac[5] = uint8_t(n);
            device.ip = {10, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
            frames.push_back(BuildDeviceInfoFrame(device, 2, plan.to));
        }
        for (const auto& f : frames)
            batch.push_back(&f);
        if (!batch.empty())
            port->SendBatch(batch);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return static_cast<long>(sent);
}

}  // namespace kelmora::devsim
