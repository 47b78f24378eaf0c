#include "devlink/scan_engine.h"

#include "devlink/capture_recording.h"
#include "devlink/device_map.h"
#include "devlink/guarded_sink.h"
#include "platform/link_state.h"
#include "platform/wake_event.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace kelmora::devlink {

namespace {

constexpr auto kPause = std::chrono::milliseconds(10);

// The receive thread's handle; "null" when not joinable. A thread still
// attached at process exit is let go rather than terminating the process.
struct ThreadSlot {
    std::thread thread;
    ~ThreadSlot() {
        if (thread.joinable()) {
            thread.detach();
        }
    }
};
ThreadSlot g_hTread;
// Set before the thread starts, cleared as its very last step: the "still
// active" test.
std::atomic<bool> g_threadRunning{false};
// The capture the running receive thread reads and will close; null when no
// thread owns one. Guarded by g_csScan. Every other handle in g_hCapture is
// closed by whoever replaces or clears it, so each is closed exactly once.
CaptureLink* g_threadCapture = nullptr;
// The adapter the running receive thread reads; guarded by g_csScan.
std::string g_threadAdapter;

std::mutex g_linkLock;
ScanLinkState g_link;  // guarded by g_linkLock
GuardedSink<LinkStateSink> g_linkSink;

// Wakes the receiver out of its wait. Lives with the process.
platform::WakeEvent g_wake;

GuardedSink<StatusAnswerSink> g_statusSink;
GuardedSink<MessageBoxSink> g_messageBoxSink;

void ShowMessageBox(std::string_view text) {
    if (MessageBoxSink sink = g_messageBoxSink.Get()) {
        sink(text);
    } else {
        std::fprintf(stderr, "%.*s\n", int(text.size()), text.data());
    }
}

void HandleFrame(const uint8_t* data, size_t length) {
    switch (ClassifyFrame(data, length)) {
        case FrameClass::StatusAnswer: {
            if (StatusAnswerSink sink = g_statusSink.Get()) {
                sink(StatusAnswerRecord(data, length));
            }
            break;
        }
        case FrameClass::DeviceAnswer: {
            std::lock_guard lock(g_csScan);
            CreateDeviceMap()->StoreAnswer(data, length);
            break;
        }
        case FrameClass::Drop:
            break;
    }
}

// Honours a stop: closes the capture this thread read and any newer one the
// window opened meanwhile, and resets the flag.
void CloseOnStop(CaptureLink* capture) {
    std::lock_guard lock(g_csScan);
    if (g_hCapture != nullptr && g_hCapture != capture) {
        CloseCaptureLink(g_hCapture);
    }
    if (capture != nullptr) {
        CloseCaptureLink(capture);
    }
    g_hCapture = nullptr;
    g_threadCapture = nullptr;
    g_bStop = 0;
}

enum class WaitResult { Stop, Frames, Error };

// Waits for frames or a wake-up, then reads every frame already waiting. The
// wait ends after kLinkCheckMs at the latest, so that the link's state is
// read that often. *error: the errno of a capture error.
WaitResult ReadWaiting(CaptureLink* capture, int captureFd, int* error) {
    pollfd fds[2] = {{captureFd, POLLIN, 0}, {g_wake.Fd(), POLLIN, 0}};
    const int ready = poll(fds, 2, std::min(kReadTimeoutMs, kLinkCheckMs));
    if (ready < 0) {
        *error = errno;
        return errno == EINTR ? WaitResult::Frames : WaitResult::Error;
    }
    if (fds[1].revents & POLLIN) {
        g_wake.Drain();
    }
    if (g_bStop.load() == 1) {
        return WaitResult::Stop;
    }
    if (fds[0].revents & POLLNVAL) {
        *error = EBADF;
        return WaitResult::Error;
    }
    int read = 0;
    for (;;) {
        if (g_bStop.load() == 1) {
            return WaitResult::Stop;
        }
        LinkFrame frame;
        const int rc = NextFrame(capture, &frame);
        if (rc < 0) {
            *error = errno;
            std::this_thread::sleep_for(kPause);
            return WaitResult::Error;
        }
        if (rc == 0) {
            break;
        }
        RecordLinkFrame(PacketDirection::Inbound, frame.data, frame.length, frame.originalLength,
                        frame.timestampUs);
        HandleFrame(frame.data, frame.length);
        ++read;
    }
    if (read > 0) {
        // Keeps a flood of frames from turning the loop into a busy one.
        std::this_thread::sleep_for(kPause);
    }
    return WaitResult::Frames;
}

void ReportLink(bool down, const std::string& adapter) {
    ScanLinkState state;
    state.down = down;
    state.adapter = adapter;
    state.sinceCalendar = std::time(nullptr);
    state.since = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(g_linkLock);
        g_link = state;
    }
    Diagnostic(std::string(down ? "link down: " : "link back: ") + adapter);
    if (LinkStateSink sink = g_linkSink.Get()) {
        sink(state);
    }
}

// The adapter that came back may have another MAC (made again, replaced):
// what the scan sends from then on names it, as the capture's filter does and
// as the relay insists. Called under g_csScan.
void FollowAdapterMac(const std::string& adapter) {
    MacBytes mac{};
    if (!platform::ReadLinkMac(adapter, &mac) || mac == AdapterMac())
        return;
    Diagnostic("adapter MAC now " + MacText(mac.data()) + ": " + adapter);
    SetAdapterMac(mac.data());
    WriteEthHeader(g_probeFrame, kBroadcastMac.data(), mac.data());
}

// After a capture error: did the link go away (rather than the capture fail)?
bool LinkLost(const std::string& adapter, int error) {
    if (error == ENETDOWN || error == ENODEV || error == ENXIO) {
        return true;
    }
    return platform::ReadLinkState(adapter) != platform::LinkState::kUp;
}

// Waits up to ms for a stop; true when one is pending.
bool StopWithin(int ms) {
    pollfd wake{g_wake.Fd(), POLLIN, 0};
    if (poll(&wake, 1, ms) > 0 && (wake.revents & POLLIN)) {
        g_wake.Drain();
    }
    return g_bStop.load() == 1;
}

// The link of `capture` is lost: closes it, holds the aging, and waits for
// the adapter to be up again, then reopens the capture on it. Returns the new
// capture, which the thread reads from then on, or null when a stop came
// first (and was honoured).
CaptureLink* RideOutLinkLoss(CaptureLink* capture, const std::string& adapter) {
    {
        std::lock_guard lock(g_csScan);
        if (g_hCapture != nullptr && g_hCapture != capture) {
            CloseCaptureLink(g_hCapture);
        }
        CloseCaptureLink(capture);
        g_hCapture = nullptr;
        g_threadCapture = nullptr;
        CreateDeviceMap()->HoldAging(std::chrono::steady_clock::now());
    }
    ReportLink(true, adapter);
    // The link is read once a pause; it is reopened only when it was up both
    // before and after the pause. While it is not up, attempt stays 0 and the
    // pause is the shortest.
    bool up = platform::ReadLinkState(adapter) == platform::LinkState::kUp;
    int attempt = 0;
    for (;;) {
        if (StopWithin(ReopenPauseMs(attempt))) {
            break;
        }
        const bool wasUp = up;
        up = platform::ReadLinkState(adapter) == platform::LinkState::kUp;
        if (!wasUp || !up) {
            attempt = 0;
            continue;
        }
        CaptureOpen opened = OpenCaptureLink(adapter);
        if (opened.link == nullptr) {
            ++attempt;
            continue;
        }
        {
            std::lock_guard lock(g_csScan);
            if (g_bStop.load() == 1) {
                CloseCaptureLink(opened.link);
                break;
            }
            // A handle the window opened meanwhile may be on the adapter that
            // went away; the one just opened is on the adapter as it is now.
            if (g_hCapture != nullptr) {
                CloseCaptureLink(g_hCapture);
            }
            g_hCapture = opened.link;
            g_threadCapture = opened.link;
            FollowAdapterMac(adapter);
            CreateDeviceMap()->ResumeAging(std::chrono::steady_clock::now());
        }
        ReportLink(false, adapter);
        return opened.link;
    }
    // Stopped while the link was down: the next scan ages as usual.
    CreateDeviceMap()->ResumeAging(std::chrono::steady_clock::now());
    {
        std::lock_guard lock(g_linkLock);
        g_link.down = false;
    }
    CloseOnStop(nullptr);
    return nullptr;
}

}  // namespace

int ReopenPauseMs(int attempt) {
    int ms = kReopenFirstMs;
    for (int i = 0; i < attempt && ms < kReopenMaxMs; ++i) {
        ms *= 2;
    }
    return std::min(ms, kReopenMaxMs);
}

ScanLinkState CurrentScanLink() {
    std::lock_guard lock(g_linkLock);
    return g_link;
}

void SetLinkStateSink(LinkStateSink sink) {
    g_linkSink.Set(std::move(sink));
}

void SetStatusAnswerSink(StatusAnswerSink sink) {
    g_statusSink.Set(std::move(sink));
}

void SetMessageBoxSink(MessageBoxSink sink) {
    g_messageBoxSink.Set(std::move(sink));
}

void RaiseMessageBox(std::string_view text) {
    ShowMessageBox(text);
}

int ReceiveThread(CaptureLink* capture) {
    CreateDeviceMap();
    std::string adapter;
    {
        std::lock_guard lock(g_csScan);
        adapter = g_threadAdapter;
    }
    {
        std::lock_guard lock(g_linkLock);
        g_link = ScanLinkState{};
        g_link.adapter = adapter;
    }
    int captureFd = capture != nullptr ? capture->fd.get() : -1;
    bool error = capture == nullptr || captureFd < 0;
    auto lastCheck = std::chrono::steady_clock::now();
    while (!error) {
        if (g_bStop.load() == 1) {
            CloseOnStop(capture);
            return 0;
        }
        int cause = 0;
        error = ReadWaiting(capture, captureFd, &cause) == WaitResult::Error;
        bool lost = error && LinkLost(adapter, cause);
        const auto now = std::chrono::steady_clock::now();
        if (!error && now - lastCheck >= std::chrono::milliseconds(kLinkCheckMs)) {
            lastCheck = now;
            lost = platform::ReadLinkState(adapter) != platform::LinkState::kUp;
        }
        if (lost) {
            capture = RideOutLinkLoss(capture, adapter);
            if (capture == nullptr) {
                return 0;
            }
            captureFd = capture->fd.get();
            error = false;
            lastCheck = std::chrono::steady_clock::now();
        }
    }
    // A capture error: the handle stays open in g_hCapture and the ended
    // thread stays in g_hTread until the next start or stop collects it. A
    // handle that a newer open already replaced is no one else's to close.
    std::lock_guard lock(g_csScan);
    if (capture != nullptr && capture != g_hCapture) {
        CloseCaptureLink(capture);
    }
    g_threadCapture = nullptr;
    g_bStop = 0;
    return 0;
}

bool ReceiveThreadRunning() {
    return g_threadRunning.load();
}

CaptureLink* ReceiveThreadCapture() {
    std::lock_guard lock(g_csScan);
    return g_threadCapture;
}

std::string ReceiveThreadAdapter() {
    std::lock_guard lock(g_csScan);
    return g_threadRunning.load() ? g_threadAdapter : std::string();
}

bool ReceiveThreadHandleHeld() {
    std::lock_guard lock(g_csScan);
    return g_hTread.thread.joinable();
}

int StartReceiveThread() {
    {
        std::lock_guard lock(g_csScan);
        if (g_threadRunning.load()) {
            return 0;
        }
        if (g_hTread.thread.joinable()) {
            g_hTread.thread.join();  // ended on a capture error; it holds no lock
        }
        g_wake.Drain();
        g_threadRunning = true;
        g_threadCapture = g_hCapture;
        g_threadAdapter = g_pAdapter;
        try {
            g_hTread.thread = std::thread([capture = g_hCapture] {
                ReceiveThread(capture);
                g_threadRunning = false;
            });
            return 0;
        } catch (const std::system_error&) {
            g_threadRunning = false;
            g_threadCapture = nullptr;
        }
    }
    ShowMessageBox(kRecvScanErrorText);
    return -1;
}

int SendProbe() {
    if (g_bStop.load() == 1) {
        return kErrStopOrNoAdapter;
    }
    return SendOnCapture(g_probeFrame, kProbeFrameSize);
}

void SendStatusPoll() {
    uint8_t buffer[kStatusPollBufferSize] = {};
    const MacBytes mac = AdapterMac();
    const std::string ipText = ManagerIpText();
    BuildFwStatusPoll(buffer, mac.data(), NextTransactionId(), ParseIpText(ipText.c_str()));
    std::lock_guard lock(g_csScan);
    if (g_hCapture != nullptr) {
        SendOnCapture(buffer, kStatusPollFrameSize);
    }
}

int DeleteHandle() {
    std::lock_guard lock(g_csScan);
    char text[96];
    std::snprintf(text, sizeof text, "DeleteHandle(): g_bStop: %d, g_hTread: %d",
                  int(g_bStop.load()), g_hTread.thread.joinable() ? 1 : 0);
    Diagnostic(text);
    return 0;
}

namespace {

// Takes the thread out of g_hTread and waits for it. False when it cannot be
// waited for: called on the receive thread itself (from a sink).
bool CollectThread() {
    std::thread ended;
    {
        std::lock_guard lock(g_csScan);
        ended = std::move(g_hTread.thread);
    }
    if (!ended.joinable()) {
        return true;
    }
    if (ended.get_id() == std::this_thread::get_id()) {
        ended.detach();
        return false;
    }
    ended.join();
    return true;
}

}  // namespace

int DeleteScanStopSession() {
    {
        std::lock_guard lock(g_csScan);
        g_bStop = 1;
    }
    g_wake.Wake();
    std::this_thread::sleep_for(kPause);

    if (g_bStop.load() == 0) {
        // The thread honoured the stop within the pause.
        char text[80];
        std::snprintf(text, sizeof text, "DeleteScanStopSession() NO WaitForSingleObject bStop:%d",
                      int(g_bStop.load()));
        Diagnostic(text);
        CollectThread();
        DeleteHandle();
        return 0;
    }
    if (!g_threadRunning.load()) {
        // No thread will reset the flag: do it here and release what an ended
        // thread left behind, so that the next scan can start.
        {
            std::lock_guard lock(g_csScan);
            g_bStop = 0;
            if (g_hCapture != nullptr) {
                CloseCaptureLink(g_hCapture);
                g_hCapture = nullptr;
            }
        }
        CollectThread();
        Diagnostic("DeleteScanStopSession() no receive thread running");
        DeleteHandle();
        return 0;
    }
    if (!CollectThread()) {
        return -1;
    }
    DeleteHandle();
    return 0;
}

bool AutoStopDue(bool autostop, int stopTime, int64_t scanStartTime, int64_t now) {
    return autostop && now - scanStartTime > int64_t{stopTime};
}

}  // namespace kelmora::devlink
