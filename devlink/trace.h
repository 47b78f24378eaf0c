// Where the fixed protocol trace texts ("FIMR_SET_REP", "MANAGER_UPDATE_FW_BK_REP",
// "MSG_SCAN_BK") and the composed diagnostic texts go. Trace texts default to
// one line each on standard error; diagnostics are composed and dropped unless
// a sink is set. Sinks may be called from the receive thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace kelmora::devlink {

using TextSink = std::function<void(std::string_view)>;

// Replaces the trace sink; an empty function restores the standard-error default.
void SetTraceSink(TextSink sink);
void Trace(std::string_view text);
// Trace(text) the first time it comes for `key` (a device's MAC) since the
// last ResetTraceOnce: a text a device repeats every few seconds would
// otherwise flood the journal. At most kTraceOnceKeys keys are kept; further
// ones are only counted. Returns true when it traced.
inline constexpr size_t kTraceOnceKeys = 4096;
bool TraceOnce(std::string_view text, std::string_view key);
// Forgets the keys (each scan session starts afresh); the texts not traced
// since the last reset.
uint64_t ResetTraceOnce();

// Replaces the diagnostic sink (DeleteHandle, DeleteScanStopSession texts);
// an empty function drops them.
void SetDiagnosticSink(TextSink sink);
void Diagnostic(std::string_view text);

}  // namespace kelmora::devlink
