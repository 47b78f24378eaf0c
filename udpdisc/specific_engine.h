// The UDP discovery engine: a send socket for probes and set requests, a
// receive socket on port 62631 read by SpecificRecvThread into the shared
// device map, and the stop handshake. One engine per process; its sockets,
// thread handle and stop flag are guarded by devlink::g_csScan. The window
// owns the probe buffer, the probe destination and timer 3, and calls these
// functions on its own thread.
//
// Stops: SpecificStop sets g_bSpecificStop under g_csScan and wakes the
// receiver (it waits in poll() on its socket and an eventfd), so a stop ends
// within milliseconds rather than after the one-second receive time-out.
//
// Failures the operator must see go through devlink's message-box sink as
// "<fixed text>: <system error text>"; set-request send failures are console
// lines "[sendto()] <system error text>" on standard error.
#pragma once

#include "udpdisc/specific_datagrams.h"

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kelmora::udpdisc {

// Set to ask the receiver to end; the receiver clears it when it has ended.
extern std::atomic<int> g_bSpecificStop;

inline constexpr int kSpecificSendMode = 0;
inline constexpr int kSpecificRecvMode = 1;

// Mode 0: creates the send socket if there is none and enables broadcast on
// it, sets *destination to 255.255.255.255:62630 and writes the probe header
// into probeBuffer (which the caller has zeroed). Mode 1: creates the receive
// socket if there is none, sets its one-second receive time-out and binds it
// to 0.0.0.0:62631 (a failed bind leaves it open, to be bound at the next
// start). Other modes do nothing. 0, or -1 after the message box.
int SpecificInit(int mode, sockaddr_in* destination, uint8_t* probeBuffer);

// Starts SpecificRecvThread unless one still runs. 0, or -1 after the
// "Specific Error" message box.
int SpecificStartReceiver();

// Sends the first 98 bytes of probeBuffer to destination, holding g_csScan.
// 0, or -1 after the "sendto()" message box.
int SpecificSendProbe(const sockaddr_in& destination, const uint8_t* probeBuffer);

// Builds the set request with the credential setting and broadcasts it once;
// a failure is a console line only.
void SpecificSendSet(const SpecificSetParams& params);

// Stops the receiver and waits for it, then closes both sockets. Returns 0.
int SpecificStop();

// The receiver thread procedure. Returns 0.
int SpecificRecvThread();

// A receiver thread handle is held (g_hSpecificThread is not none).
bool SpecificReceiverExists();
// The receiver thread is still running.
bool SpecificReceiverRunning();
// Whether each socket is open, for the tests and diagnostics.
bool SpecificSendSocketOpen();
bool SpecificRecvSocketOpen();

// The device credential put into every set request; the default is
// kDefaultCredential. Never logged or shown.
void SetSpecificCredential(std::string credential);

// Where the console lines go (default: standard error); empty restores it.
using ConsoleSink = std::function<void(std::string_view)>;
void SetSpecificConsoleSink(ConsoleSink sink);

}  // namespace kelmora::udpdisc
