// Where the helpers' refusals go: veyra-sockets refusing a socket or a frame,
// a caller outside the group kelmora, pkexec not granting the rights. The
// platform code says what it saw; the program installs a sink that records
// it (the journal's access records). Safe from any thread.
#pragma once

#include <functional>
#include <string>

namespace kelmora::platform {

using HelperRefusedSink = std::function<void(const std::string& helper, const std::string& why)>;

// Replaces the sink; an empty one drops the refusals.
void SetHelperRefusedSink(HelperRefusedSink sink);
void NoteHelperRefused(const std::string& helper, const std::string& why);

}  // namespace kelmora::platform
