// The scan engine: the receive thread that reads answers from the capture
// session into the device map, the senders run by the window's timers, and the
// stop handshake. The window owns the timers; it calls these functions.
//
// Link loss: when the scan's adapter goes down, loses its carrier or is
// removed, the receive thread does not end. It closes the capture, holds the
// device map's aging, reports "link down", and reopens the capture on the
// same adapter name (through OpenCaptureLink, the session's own open path)
// with a growing pause once the adapter is up again; then aging resumes and
// it reports "link back". Other capture errors end the thread as before.
//
// Stops: DeleteScanStopSession sets g_bStop under g_csScan and wakes the
// receive thread (it waits in poll() on the capture descriptor and an
// eventfd), so a stop returns within a few milliseconds instead of after the
// 2 s read time-out. The thread closes the capture and resets the flag.
#pragma once

#include "devlink/capture_session.h"
#include "devlink/trace.h"

#include "devlink/capture_link.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kelmora::devlink {

// Status answers (FW_STATUS_REP): the 14 header bytes and the first 44 payload
// bytes in a zero-filled record. Called on the receive thread, without g_csScan.
using StatusAnswerSink = std::function<void(const std::array<uint8_t, kStatusAnswerRecordSize>&)>;
void SetStatusAnswerSink(StatusAnswerSink sink);

// Message boxes the engine raises ("Recv Scan Error please Restart"); the
// default writes the text as one line on standard error.
using MessageBoxSink = std::function<void(std::string_view)>;
void SetMessageBoxSink(MessageBoxSink sink);

// Raises a message box through that sink; the UDP engine's boxes go this way too.
void RaiseMessageBox(std::string_view text);

inline constexpr const char* kRecvScanErrorText = "Recv Scan Error please Restart";

// The state of the scan's own link, as the receive thread last saw it.
struct ScanLinkState {
    bool down = false;
    std::string adapter;        // the capture name of the scan's adapter
    int64_t sinceCalendar = 0;  // seconds since 1970 of the change, for what is shown
    std::chrono::steady_clock::time_point since;  // the same on the steady clock
};
ScanLinkState CurrentScanLink();

// Told of every change of the scan's link (down, then back), on the receive
// thread and without g_csScan: the window's status bar and anyone who keeps
// a record of the scan's events.
using LinkStateSink = std::function<void(const ScanLinkState&)>;
void SetLinkStateSink(LinkStateSink sink);

// The pauses between attempts to reopen a lost link: 100 ms, doubled after
// each failed attempt, at most 1 s, so the capture is back within about a
// second of the link.
inline constexpr int kReopenFirstMs = 100;
inline constexpr int kReopenMaxMs = 1000;
int ReopenPauseMs(int attempt);
// How often the receive thread reads the link's state while frames are
// awaited (a lost carrier gives the capture no error).
inline constexpr int kLinkCheckMs = 500;

// Starts ReceiveThread on g_hCapture unless one still runs. 0, or -1 when the
// thread cannot be created (after the message box).
int StartReceiveThread();

// The thread procedure: reads frames from `capture` until a stop or a capture
// error; stores device answers, hands status answers to the sink. Returns 0.
int ReceiveThread(CaptureLink* capture);

// True while the receive thread runs (the "still active" exit code).
bool ReceiveThreadRunning();
// The capture the running receive thread reads and closes itself; null when
// no thread owns one. Any other handle in g_hCapture is free to close.
CaptureLink* ReceiveThreadCapture();
// The adapter the running receive thread reads; empty when none runs.
std::string ReceiveThreadAdapter();
// True while a thread handle is held (a running thread, or one that ended on a
// capture error and was not yet collected).
bool ReceiveThreadHandleHeld();

// Timer 1: -1 when a stop is pending, -4 when the send fails, else 0.
int SendProbe();
// Timer 4: broadcasts FW_STATUS_REQ with the next transaction id and the PC
// address from ManagerIpText(), when a session is open.
void SendStatusPoll();

// Stops the receive thread and waits for it. 0 when it ended, -1 when waiting
// failed. With no running thread it resets g_bStop, closes a capture still
// open and collects an ended thread, and returns 0, so later scans work.
int DeleteScanStopSession();
// Composes "DeleteHandle(): g_bStop: %d, g_hTread: %d" for the diagnostic sink.
int DeleteHandle();

// The auto stop's decision: on, and more whole seconds than stopTime have
// passed since scanStartTime.
bool AutoStopDue(bool autostop, int stopTime, int64_t scanStartTime, int64_t now);

}  // namespace kelmora::devlink
