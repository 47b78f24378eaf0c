// The helper's side of a capture session: it keeps the discovery link's packet
// socket, forwards every frame the link's filter passes to the program over
// the frames socket, and sends on the link only the frames the program asks
// for that pass CheckRelayRequest. It returns when the program closes either
// socket or the link fails.
#pragma once

namespace kelmora::sockets {

// `control`: the program's requests and this side's answers; `link`: the
// bound packet socket; `frames`: where received frames go.
void RunCaptureRelay(int control, int link, int frames);

// Gives the helper's end of the frames socket room for a fleet's burst of
// answers (the program reads them in batches); above net.core.wmem_max only
// with cap_net_admin, so it runs before the capabilities are dropped.
void SizeFramesSocket(int frames);

// Empties this process's capability sets and forbids it to gain any again
// (no_new_privs). The open sockets keep working: the kernel checks
// CAP_NET_RAW when a packet socket is created, not when it sends.
bool DropAllCapabilities();

}  // namespace kelmora::sockets
