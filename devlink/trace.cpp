/*
 * Passes text to whichever sink is set; only traces have a fallback, standard error.
 */
#include "devlink/trace.h"

#include "devlink/guarded_sink.h"

#include <cstdio>
#include <string>

namespace kelmora::devlink {

namespace {

GuardedSink<TextSink> g_traceSink;
GuardedSink<TextSink> g_diagnosticSink;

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

void SetDiagnosticSink(TextSink sink) {
    g_diagnosticSink.Set(std::move(sink));
}

void Diagnostic(std::string_view text) {
    if (TextSink sink = g_diagnosticSink.Get())
        sink(text);
}

}  // namespace kelmora::devlink
