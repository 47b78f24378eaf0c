#include "devlink/trace.h"

#include "devlink/guarded_sink.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

namespace kelmora::devlink {

namespace {

GuardedSink<TextSink> g_traceSink;
GuardedSink<TextSink> g_diagnosticSink;

std::mutex g_onceLock;
std::set<std::string> g_onceKeys;
uint64_t g_onceQuiet = 0;

}  // namespace

void SetTraceSink(TextSink sink) {
    g_traceSink.Set(std::move(sink));
}

void Trace(std::string_view text) {
    // The call runs on a local copy, so replacing the sink meanwhile cannot destroy it.
    if (TextSink sink = g_traceSink.Get()) {
        sink(text);
        return;
    }
    // fputs needs a terminated string, which a string_view does not promise.
    std::string line(text);
    line += '\n';
    std::fputs(line.c_str(), stderr);
}

bool TraceOnce(std::string_view text, std::string_view key) {
    {
        std::lock_guard lock(g_onceLock);
        std::string entry(text);
        entry += '\0';
        entry += key;
        if (g_onceKeys.count(entry) != 0 || g_onceKeys.size() >= kTraceOnceKeys) {
            ++g_onceQuiet;
            return false;
        }
        g_onceKeys.insert(std::move(entry));
    }
    Trace(text);
    return true;
}

uint64_t ResetTraceOnce() {
    std::lock_guard lock(g_onceLock);
    g_onceKeys.clear();
    const uint64_t quiet = g_onceQuiet;
    g_onceQuiet = 0;
    return quiet;
}

void SetDiagnosticSink(TextSink sink) {
    g_diagnosticSink.Set(std::move(sink));
}

void Diagnostic(std::string_view text) {
    if (TextSink sink = g_diagnosticSink.Get())
        sink(text);
}

}  // namespace kelmora::devlink
