// Test harness: two network namespaces joined by a veth pair, removed again
// when the fixture goes away, when a test fails, and on SIGINT/SIGTERM. Names
// carry the pid of the test process, so parallel tests never clash; names left
// behind by a process that no longer runs are swept at the next Create.
//
//   KELMORA_REQUIRE_ROOT();                       // exits 77 (skip) without root
//   std::string error;
//   auto net = kelmora::netns::NetnsPair::Create({.addressA = "10.9.0.1/24"}, &error);
//   ASSERT_TRUE(net) << error;
//   net->RunIn(net->nsA(), [&] { /* sockets, pcap, ... live in side A */ });
//   pid_t sim = net->Spawn(net->nsB(), {"veyra-devsim", "--interface", net->ifB()});
//
// Everything that touches the network runs inside the namespaces: side A for
// the program under test, side B for its peer. Nothing is ever created in the
// machine's own namespace.
//
// A pair also gives the test process a private XDG_RUNTIME_DIR (a 0700 folder
// of its own, set in the environment until the pair goes), so the programs it
// runs have a copy-data bus and single-instance names of their own. Create
// the pair before threads that read the environment start; a program run as
// another user needs a runtime folder of that user's.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelmora::netns {

// Exit code that CTest reads as "skipped" (SKIP_RETURN_CODE).
inline constexpr int kSkipCode = 77;

// Exits the process with kSkipCode, after saying why, unless it runs as root.
void RequireRootOrSkip();
#define KELMORA_REQUIRE_ROOT() ::kelmora::netns::RequireRootOrSkip()

struct NetnsOptions {
    std::string addressA{};   // optional IPv4 with prefix for side A, e.g. "10.9.0.1/24"
    std::string addressB{};   // optional IPv4 with prefix for side B
    bool disableIpv6 = true;  // keeps IPv6 chatter (router solicitations) off the link
};

class NetnsPair {
  public:
    // Creates namespaces nsA/nsB and the veth pair ifA (in nsA) / ifB (in nsB),
    // with loopback and both ends up. nullptr and *error on failure (whatever
    // was created is removed again).
    static std::unique_ptr<NetnsPair> Create(const NetnsOptions& options, std::string* error);

    ~NetnsPair();
    NetnsPair(const NetnsPair&) = delete;
    NetnsPair& operator=(const NetnsPair&) = delete;

    const std::string& nsA() const { return nsA_; }
    const std::string& nsB() const { return nsB_; }
    const std::string& ifA() const { return ifA_; }
    const std::string& ifB() const { return ifB_; }
    std::array<uint8_t, 6> macA() const { return macA_; }
    std::array<uint8_t, 6> macB() const { return macB_; }

    // Runs fn on a new thread that has entered namespace ns and returns when
    // fn returns. Threads that fn starts stay in ns. False when ns cannot be entered.
    static bool RunIn(const std::string& ns, const std::function<void()>& fn);

    // Moves the calling thread into ns, for a test process that runs
    // everything there from then on (Qt and every thread it starts); call it
    // before any other thread starts. False when ns cannot be entered.
    static bool Enter(const std::string& ns);

    // Runs "ip -n ns args..." (argument vector, no shell); true on exit status 0.
    static bool Ip(const std::string& ns, const std::vector<std::string>& args);

    // Starts a child process inside ns (argv[0] looked up in PATH). The child
    // gets SIGTERM when the pair is destroyed. Returns its pid, or -1.
    pid_t Spawn(const std::string& ns, const std::vector<std::string>& argv);
    // Waits for a child from Spawn; returns its exit status (128 + signal when
    // killed), or -1.
    int Wait(pid_t pid);

    // Removes namespaces named by this harness whose creating process is gone.
    // Returns how many were removed.
    static int SweepStale();

  private:
    NetnsPair() = default;
    void Remove();

    std::string nsA_, nsB_, ifA_, ifB_;
    std::array<uint8_t, 6> macA_{}, macB_{};
    std::vector<pid_t> children_;
    std::string runtimeDir_;
    std::optional<std::string> savedRuntimeDir_;
};

// Runs a program with an argument vector (no shell) and returns its exit
// status, or -1 when it cannot be started.
int RunProgram(const std::vector<std::string>& argv);

}  // namespace kelmora::netns
