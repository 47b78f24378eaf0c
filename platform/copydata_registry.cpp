#include "platform/copydata_registry.h"

#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace kelmora::platform::copydata_detail {
namespace {

std::mutex g_registryMutex;
std::map<std::string, CopyDataServer*, std::less<>> g_registry;

}  // namespace

bool MakeAddress(std::string_view title, BusAddress* out, int* error) {
    return MakeBusAddress(WindowSocketFileName(title), out, error);
}

int RemainingMs(Clock::time_point deadline) {
    // The cast drops fractions: 900 microseconds left give 0, which senders treat as expired.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

void Register(const std::string& title, CopyDataServer* server) {
    std::lock_guard lock(g_registryMutex);
    // A later server with the same title replaces the earlier entry.
    g_registry[title] = server;
}

void Unregister(const std::string& title, const CopyDataServer* server) {
    std::lock_guard lock(g_registryMutex);
    auto it = g_registry.find(title);
    // The pointer must match too, so a replaced server leaves its successor registered.
    if (it != g_registry.end() && it->second == server)
        g_registry.erase(it);
}

bool IsRegistered(std::string_view title) {
    std::lock_guard lock(g_registryMutex);
    return g_registry.find(title) != g_registry.end();
}

std::vector<CopyDataServer*> ServersOwnedByThisThread(std::string_view title,
                                                      CopyDataServer** titled) {
    std::lock_guard lock(g_registryMutex);
    std::vector<CopyDataServer*> out;
    *titled = nullptr;
    // A title owned by another thread leaves `*titled` null, so the send uses a socket instead of
    // running that handler on this thread.
    for (auto& [name, server] : g_registry)
        if (server->ownerThread() == std::this_thread::get_id()) {
            out.push_back(server);
            if (name == title)
                *titled = server;
        }
    return out;
}

}  // namespace kelmora::platform::copydata_detail
