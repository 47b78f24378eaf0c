// The program's end of a capture session that veyra-sockets relays: the
// helper keeps the packet socket and stays for the session; the program holds
// only two Unix sockets, one to ask for frames to be sent and one that
// delivers the received frames. Neither reaches an adapter.
#pragma once

#include "platform/privileged_socket.h"
#include "platform/relay_request.h"
#include "platform/unique_fd.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace kelmora::platform {

class CaptureRelay {
  public:
    // Starts the helper at `helperPath` for the discovery link on `adapter`.
    // On success *frames receives the socket the frames arrive on; on failure
    // nullptr and *failure says why (as RequestFromHelper does).
    static std::unique_ptr<CaptureRelay> Open(const std::string& helperPath,
                                              const std::string& adapter, UniqueFd* frames,
                                              PrivilegedSocket* failure);
    // Ends the session: the helper sees its socket close and exits; it is
    // reaped here (killed when it has not ended within a second).
    ~CaptureRelay();
    CaptureRelay(const CaptureRelay&) = delete;
    CaptureRelay& operator=(const CaptureRelay&) = delete;

    // Asks the helper to send `frame` on the adapter. Empty when it was sent;
    // else the sentence the program shows (the helper's reason, or that the
    // helper has gone).
    std::string Send(const uint8_t* frame, size_t length);

    pid_t pid() const { return pid_; }
    int controlFd() const { return control_.get(); }

  private:
    CaptureRelay(UniqueFd control, pid_t pid) : control_(std::move(control)), pid_(pid) {}

    std::mutex mutex_;  // one request and its answer at a time
    UniqueFd control_;
    pid_t pid_;
    bool broken_ = false;  // an answer went missing: the session is unusable
};

// Reads one relayed frame without blocking: 1 and the frame's first bytes in
// `buffer` (*length of them) with its header, 0 when none waits, -1 when the
// helper has gone or sent something that is not a frame.
int ReceiveRelayedFrame(int frames, uint8_t* buffer, size_t capacity, size_t* length,
                        RelayedFrameHeader* header);

}  // namespace kelmora::platform
