// The connections this process keeps to other windows of the copy-data bus,
// and the opening of new ones. Internal to the sending half of the bus.
#pragma once

#include "platform/copydata_bus.h"
#include "platform/copydata_registry.h"

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::platform::copydata_detail {

// The sender's connections are blocking sockets with time-outs, so a thread
// that serves no window of its own waits for an answer in one receive; the
// threads that must serve their own windows meanwhile poll and pass
// MSG_DONTWAIT instead.
struct Connection {
    int fd = -1;
    int timeoutMs = -1;  // the socket's send and receive time-outs
    bool kept = false;   // taken from the kept ones: the receiver may have closed it since
    // Requests sent without waiting for their answers (PostCopyData), whole,
    // oldest first: each leaves when its answer arrives, and those still
    // here when the receiver closes are sent again on a new connection.
    std::deque<std::vector<uint8_t>> unanswered;
    size_t written = 0;       // of those, the oldest ones that are written whole
    size_t writtenBytes = 0;  // bytes written of the next one
    size_t answerCarry = 0;   // bytes of the oldest posted answer already read
};

// A kept connection to `title`, or one with fd -1. A connection is taken out
// while a send uses it, so two threads never share one; one with posted
// requests still unanswered comes first, so that a thread's messages to a
// window keep their order.
Connection TakeKeptConnection(std::string_view title);
// Any kept connection with posted requests still unanswered, and its title.
std::optional<std::pair<std::string, Connection>> TakeUnansweredConnection();
// Keeps `c` for the next message to `title`, or closes it when enough are
// kept; one with unanswered requests is always kept.
void KeepConnection(std::string_view title, Connection c);
void CloseKeptConnections();

// Titles whose receiver closed a connection with posted requests unanswered
// (it answers one message per connection): messages to them wait for each
// answer until a kept connection to them answers again.
bool IsLockStep(std::string_view title);
void SetLockStep(std::string_view title, bool lockStep);

// A new connection to the window `title`, made blocking once connected. A
// listener of another user gets nothing: the connection is closed before any
// byte is written (kForeign); a refused folder of local names is kNoBus.
std::optional<Connection> Connect(std::string_view title, Clock::time_point deadline,
                                  SendStatus* status);

}  // namespace kelmora::platform::copydata_detail
