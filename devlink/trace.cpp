#include "devlink/trace.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace kelmora::devlink {

namespace {

std::mutex g_sinkLock;
TextSink g_traceSink;
TextSink g_diagnosticSink;

}  // namespace

void SetTraceSink(TextSink sink) {
    std::lock_guard lock(g_sinkLock);
    g_traceSink = std::move(sink);
}

void Trace(std::string_view text) {
    TextSink sink;
    {
        std::lock_guard lock(g_sinkLock);
        sink = g_traceSink;
    }
    if (sink) {
        sink(text);
        return;
    }
    std::string line(text);
    line += '\n';
    std::fputs(line.c_str(), stderr);
}

void SetDiagnosticSink(TextSink sink) {
    std::lock_guard lock(g_sinkLock);
    g_diagnosticSink = std::move(sink);
}

void Diagnostic(std::string_view text) {
    TextSink sink;
    {
        std::lock_guard lock(g_sinkLock);
        sink = g_diagnosticSink;
    }
    if (sink) {
        sink(text);
    }
}

}  // namespace kelmora::devlink
