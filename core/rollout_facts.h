// What a firmware rollout learns from the network, as plain records: each
// device's last scan answer (address, version, ring fields and ring-port
// states) and the TFTP server's transfers by client address. The window reads
// them in-process; a sibling asks the window for them over the copy-data bus
// (code MSG_ROLLOUT_FACTS, answered with MSG_ROLLOUT_FACTS_REPLY to the window
// the query names), which is why they also have a JSON form here.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelmora::core {

// The clock every rollout time is on: steady seconds, the same in every
// thread of a process (facts cross processes as ages, never as times).
inline double SteadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A sibling's query for the facts (JSON payload, see RolloutFactsQuery) and
// the window's reply (JSON payload, see RolloutFacts), sent to the window the
// query names as `reply_to`.
inline constexpr uint32_t MSG_ROLLOUT_FACTS = 140;
inline constexpr uint32_t MSG_ROLLOUT_FACTS_REPLY = 141;

// One device as its last scan answer describes it.
struct RolloutDeviceFacts {
    std::string mac;  // "02-4B-4D-00-00-01"
    std::string ip;   // dotted
    std::string model, version, location;
    uint32_t ringRole = 0;                      // 1 master, 2 member, anything else: not in a ring
    int ringNo = 0;                             // as the list shows it (wire value + 1)
    int ringOrder = 0;                          // as the list shows it
    bool portALink = false, portBLink = false;  // link "On"
    bool portABlocking = false, portBBlocking = false;  // B flag set
    double heardSec = 0;  // when its last answer arrived, on the follower's clock
    bool InRing() const { return ringRole == 1 || ringRole == 2; }
};

// One transfer the TFTP server served or is serving.
struct RolloutTransfer {
    uint64_t seq = 0;         // rises with every record the server publishes
    std::string client;       // the client's address, dotted
    std::string file;         // the name the client asked for, as asked
    bool ended = false;       // false: still running (bytes so far)
    bool complete = false;    // ended with the last block acknowledged
    uint64_t bytes = 0;       // data bytes acknowledged so far
    uint64_t total = 0;       // the file's size; 0 when not known
    uint32_t blocks = 0;      // blocks acknowledged
    uint32_t blockCount = 0;  // blocks the whole file takes; 0 when not known
    std::string reason;       // why it ended without completing, in words
    double atSec = 0;         // when it was published, on the follower's clock
};

// The scan's own link, as the window's receive thread last saw it. While it
// is down nothing reaches the devices or comes back from them.
struct RolloutLink {
    bool down = false;
    double sinceSec = 0;  // when it went down, on the follower's clock
    bool operator==(const RolloutLink&) const = default;
};

struct RolloutFacts {
    bool scanning = false;  // a scan runs, so answers and status polls go on
    RolloutLink link;       // a window that does not say reads as link up
    std::vector<RolloutDeviceFacts> devices;
    std::vector<RolloutTransfer> transfers;  // seq above the query's transfersSince
    uint64_t nextSeq = 0;                    // ask from here next time
    double nowSec = 0;                       // the window's clock when the reply was built
};

struct RolloutFactsQuery {
    std::string replyTo;            // the sibling's window title
    std::vector<std::string> macs;  // these devices and every member of their rings; empty: all
    uint64_t transfersSince = 0;    // transfers with a higher seq
    bool scanNow = false;           // send a scan request now (a device is awaited)
};

std::string EncodeFactsQuery(const RolloutFactsQuery& query);
std::optional<RolloutFactsQuery> DecodeFactsQuery(const std::string& json);
// heardSec and atSec travel as ages relative to nowSec, so the follower
// re-bases them on its own clock: DecodeFacts gives them on `localNowSec`.
std::string EncodeFacts(const RolloutFacts& facts);
std::optional<RolloutFacts> DecodeFacts(const std::string& json, double localNowSec);

}  // namespace kelmora::core
