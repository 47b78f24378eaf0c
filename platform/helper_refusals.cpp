/*
 * Keeps one process-wide sink behind a mutex and passes each noted refusal to it.
 */
#include "platform/helper_refusals.h"

#include <mutex>

namespace kelmora::platform {

namespace {
std::mutex g_mutex;
HelperRefusedSink g_sink;
}  // namespace

void SetHelperRefusedSink(HelperRefusedSink sink) {
    std::lock_guard lock(g_mutex);
    g_sink = std::move(sink);
}

void NoteHelperRefused(const std::string& helper, const std::string& why) {
    HelperRefusedSink sink;
    {
        std::lock_guard lock(g_mutex);
        // The copy is called after the lock is released, so a sink may itself call
        // SetHelperRefusedSink without deadlock.
        sink = g_sink;
    }
    if (sink)
        sink(helper, why);
}

}  // namespace kelmora::platform
