// The TFTP server's threads: the setup thread (settings, log, system-wide
// names, worker pool, listening sockets and their rebuilds on address
// changes), the runner that watches the listening sockets and hands each
// request to a worker, and the pool of workers that serve the transfers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/bus_name.h"
#include "platform/ipv4_interfaces.h"
#include "tftp/firmware_directory.h"
#include "tftp/memory_budget.h"
#include "tftp/served_folder.h"
#include "tftp/tftp_config.h"
#include "tftp/tftp_files.h"
#include "tftp/tftp_log.h"
#include "tftp/tftp_transfer.h"
#include "tftp/transfer_engine.h"
#include "tftp/transfer_journal.h"
#include "tftp/unique_fd.h"

namespace kelmora::tftp {

// The four names a second server finds held and refuses to run: sockets in
// the user's folder of local names (platform/bus_folder.h), so only a server
// of the same user (or root) counts.
inline constexpr const char* kServerNames[] = {
    "DovrinTFTServerLogEvent", "DovrinTFTServerThreadEvent", "DovrinTFTServerSocketEvent",
    "DovrinTFTServerCountEvent"};

// Tells the setup thread when the PC's IPv4 addresses change.
class AddressChangeSource {
  public:
    enum class Result { Changed, TimedOut, Failed };
    virtual ~AddressChangeSource() = default;
    // Waits up to timeoutMs (negative: no limit). Must return soon after Interrupt().
    virtual Result Wait(int timeoutMs) = 0;
    virtual void Interrupt() = 0;
    // The system error of the last Failed.
    virtual int LastError() const { return 0; }
};
// rtnetlink-based source.
std::unique_ptr<AddressChangeSource> MakeSystemAddressChangeSource();

struct TftpServerOptions {
    TftpFileNames files = ProgramTftpFileNames();
    // Prefixed to the server's names (a file name part, no "/"); lets tests
    // run servers side by side.
    std::string namePrefix;
    // The interface list for detection (default: getifaddrs).
    std::function<std::vector<platform::Ipv4InterfaceAddress>()> listInterfaces;
    // Port of detected interfaces (69 unless a test or the standalone tool says otherwise).
    uint16_t detectedPort = kTftpPort;
    std::shared_ptr<AddressChangeSource> addressChanges;  // default: rtnetlink
    std::shared_ptr<const FirmwareDirectory> firmwareDirectory;
    // Standard-output texts (default: stdout).
    std::function<void(std::string_view)> out;
    TftpLogger::Clock clock;
    // Send buffer of each read's socket in bytes; 0 sizes it to the window.
    // Tests set a small one to make windows meet a full buffer.
    int transferSendBuffer = 0;
    // Where the transfers are journaled; null: nowhere.
    std::shared_ptr<TransferJournal> journal;
};

struct BoundListener {
    uint32_t address = 0;  // network order
    uint16_t port = 0;     // configured
    uint16_t boundPort = 0;
};

class TftpServer {
  public:
    enum class StartResult { Started, NamesHeld, Failed };

    explicit TftpServer(TftpServerOptions options);
    TftpServer(const TftpServer&) = delete;
    TftpServer& operator=(const TftpServer&) = delete;
    // Stops every thread and closes every socket.
    ~TftpServer();

    // Starts the setup thread and returns once the system-wide names are
    // claimed (Started) or found held elsewhere (NamesHeld). Call once.
    StartResult Start();
    void Stop();

    // The listening set now in use (empty while not ready).
    std::vector<BoundListener> Listeners() const;
    // Waits until a build with a ready first socket is in use.
    bool WaitReady(std::chrono::milliseconds limit) const;
    // Waits until the setup thread has finished n builds.
    bool WaitBuilds(int n, std::chrono::milliseconds limit) const;
    // Transfer threads alive, and requests being served.
    uint16_t TotalWorkers() const;
    uint16_t BusyWorkers() const;
    // Transfers served at once: the setting, lowered to fit the descriptor limit.
    uint32_t MaxTransfers() const { return maxTransfers_; }
    const TftpConfig& config() const { return config_; }
    // The folders never served (settings, log).
    const GuardedFolders& guarded() const { return guarded_; }
    // The [HOME] entries refused because they are or hold one of those
    // folders, as logged; fixed once Start() has returned.
    const std::vector<std::string>& homeRefusals() const { return homeRefusals_; }
    // The settings or log folder refused at start (another user owns it or
    // can write it), as said on standard output.
    const std::vector<std::string>& fileRefusals() const { return fileRefusals_; }
    TftpLogger& logger() { return logger_; }

  private:
    struct ListenSlot {
        std::shared_ptr<UniqueFd> socket;
        uint32_t serverAddress = 0;
        uint16_t port = 0;
        uint16_t boundPort = 0;
    };

    void Print(std::string_view text);
    void SetupThread(std::promise<StartResult> started);
    bool Rebuild();
    bool WaitForAddressChange();
    void RunnerThread();
    size_t Load() const;
    void Dispatch(RequestIntake intake, TransferEngine* engine = nullptr);
    // Takes one request datagram off a listening socket: refused, dropped as
    // a resend of a request already running or held, or held for admission.
    void Take(const ListenSlot& slot, const sockaddr_in& client, std::string_view datagram);
    // Starts held requests while there is room, or a stalled transfer gives
    // way; the client with the fewest transfers goes first.
    void AdmitHeld();
    // Marks the transfer that has gone longest without progress (at least
    // kGiveWayAfter) to give way: its engine, and its share of the memory
    // budget, which passes to the request it makes room for.
    struct Room {
        TransferEngine* engine = nullptr;
        size_t bytes = 0;
    };
    std::optional<Room> MakeRoom();
    void OnTransferEnd(const sockaddr_in& client, const std::string& asked);
    // Undoes what Take counted for a request that ended or will not run.
    void Forget(const sockaddr_in& client, const std::string& asked);
    // Counts a transfer for the address; false when it runs its maximum.
    bool ReserveClient(uint32_t clientAddress);
    void RefuseBusyClient(const ListenSlot& slot, const sockaddr_in& client,
                          std::string_view request);

    TftpServerOptions options_;
    TftpConfig config_;
    GuardedFolders guarded_;
    std::vector<std::string> homeRefusals_;
    std::vector<std::string> fileRefusals_;
    TftpLogger logger_;
    std::vector<platform::BusName> names_;
    std::atomic<bool> stop_{false};
    bool started_ = false;

    // Listening set, shared by the setup thread (writer) and the runner.
    mutable std::mutex netMutex_;
    mutable std::condition_variable netCv_;
    std::vector<ListenSlot> network_;
    bool ready_ = false;
    int builds_ = 0;
    uint32_t listenFailures_ = 0;
    UniqueFd wake_;  // eventfd: ends the runner's wait at a rebuild or a stop

    // The transfer threads; each runs many transfers (at least one thread).
    std::vector<std::unique_ptr<TransferEngine>> engines_;
    uint32_t maxTransfers_ = 0;
    std::atomic<bool> atCapacity_{false};  // the runner waits for a transfer to end
    // Transfers running or held per client address (network order), for
    // maxPerClient and for the order of admission; and the requests running
    // or held by address, port and request, to know a resend.
    std::mutex clientsMutex_;
    std::unordered_map<uint32_t, uint32_t> perClient_;
    std::set<std::tuple<uint32_t, uint16_t, std::string>> requests_;
    // Requests taken off the listening sockets that wait for room (runner only).
    std::deque<RequestIntake> held_;
    std::unique_ptr<MemoryBudget> budget_;

    std::thread setup_;
    std::thread runner_;
};

}  // namespace kelmora::tftp
