#include "tftp_server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "platform/address_watch.h"
#include "platform/bus_folder.h"
#include "platform/privileged_socket.h"
#include "platform/program_paths.h"
#include "platform/settings_file.h"
#include "tftp/ini_section.h"
#include "tftp/interface_detection.h"
#include "tftp/tftp_packet.h"

namespace kelmora::tftp {
namespace {

// Joins the address watch with an eventfd, so that another thread can end a wait that has no time
// limit. The error is copied at each failure, for LastError to report afterwards.
class SystemAddressChangeSource : public AddressChangeSource {
  public:
    SystemAddressChangeSource() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    Result Wait(int timeoutMs) override {
        if (!watch_.ok()) {
            error_ = watch_.error();
            return Result::Failed;
        }
        switch (watch_.Wait(timeoutMs, wake_.get())) {
            case platform::AddressWatch::Result::Changed:
                return Result::Changed;
            case platform::AddressWatch::Result::Failed:
                error_ = watch_.error();
                return Result::Failed;
            // An interrupted wait also comes back as TimedOut; the setup thread tells the two
            // apart by looking at stop_.
            default:
                return Result::TimedOut;
        }
    }
    // The count stays in the eventfd until it is read, so a call made just before Wait begins is
    // still there for it to find.
    void Interrupt() override {
        uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
    }
    int LastError() const override { return error_; }

  private:
    platform::AddressWatch watch_;
    UniqueFd wake_;
    int error_ = 0;
};

// A burst of requests must fit the listening socket's queue while the runner
// drains it: ask for 4 MiB, beyond the system's default cap where allowed.
void EnlargeReceiveQueue(int fd) {
    int bytes = 4 * 1024 * 1024;
    // The forced form may pass the system's cap but needs a privilege; the plain form works
    // without it, and the kernel silently limits the size.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// Each transfer holds a socket and a file, and each transfer thread an epoll
// and an eventfd: raise the soft descriptor limit as far as they need and the
// hard limit allows, and serve no more transfers at once than then fit.
uint32_t FitTransfersToDescriptors(uint32_t wanted, uint32_t threads) {
    // For 4 threads the reserve is 128 + 8 = 136, and 1000 wanted transfers then need 2136
    // descriptors. The sums use rlim_t so that a large setting does not wrap at 32 bits.
    const rlim_t kReserve = 128 + rlim_t{threads} * 2;
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return wanted;
    rlim_t need = rlim_t{wanted} * 2 + kReserve;
    if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < need) {
        rlimit raised = lim;
        raised.rlim_cur = lim.rlim_max == RLIM_INFINITY ? need : std::min(need, lim.rlim_max);
        // lim takes the new values only when the system accepted them; otherwise the count below
        // is fitted to the old limit.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            lim = raised;
    }
    if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= need)
        return wanted;
    // With a limit stuck at 1024 and a reserve of 136, (1024 - 136) / 2 gives 444 transfers. The
    // comparison comes first because the subtraction is unsigned and would wrap when the limit is
    // below the reserve.
    rlim_t fit = lim.rlim_cur > kReserve + 2 ? (lim.rlim_cur - kReserve) / 2 : 1;
    return static_cast<uint32_t>(std::max<rlim_t>(1, fit));
}

// A transfer that has made no progress for this long gives way to a new
// request when the server is full or its memory budget spent: a device
// fetching an image moves on every few milliseconds, and one that lost a
// block waits for its timer (seconds) only once the stalled ones are gone.
constexpr auto kGiveWayAfter = std::chrono::seconds(1);
// Requests taken off the listening sockets and not yet started. Beyond this
// the request of the host with the most transfers is dropped, as a full
// queue would drop it (its client sends it again): the queues keep being
// read, so a new host's request is never stuck behind a flood's.
constexpr size_t kMaxHeld = 1024;
// Datagrams read off one listening socket before the held ones are looked at.
constexpr int kDrainBatch = 4096;
// While requests are held, how often the transfers are looked at again for
// one that has stalled long enough to give way.
constexpr int kRecheckMs = 100;

// Adds one to the eventfd's counter. Several signals before the next read merge into one wake-up,
// so the reader must look at the state itself and not count wake-ups.
void Signal(const UniqueFd& fd) {
    uint64_t one = 1;
    (void)!::write(fd.get(), &one, sizeof one);
}

}  // namespace

std::unique_ptr<AddressChangeSource> MakeSystemAddressChangeSource() {
    return std::make_unique<SystemAddressChangeSource>();
}

// The logger takes its clock from options_, not from the parameter, which has been moved from.
// This relies on options_ being declared before logger_, since members are initialized in that
// order.
TftpServer::TftpServer(TftpServerOptions options)
    : options_(std::move(options)), logger_(options_.clock) {}

TftpServer::~TftpServer() {
    Stop();
}

void TftpServer::Print(std::string_view text) {
    if (options_.out) {
        options_.out(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Blocks until SetupThread has set the promise, which it does once on each of its paths. Started
// does not mean that a socket is bound yet; WaitReady tells that. started_ is never reset, so a
// failed server cannot be started again.
TftpServer::StartResult TftpServer::Start() {
    if (started_)
        return StartResult::Failed;
    started_ = true;
    std::promise<StartResult> promise;
    auto result = promise.get_future();
    try {
        setup_ = std::thread(&TftpServer::SetupThread, this, std::move(promise));
    } catch (const std::system_error&) {
        return StartResult::Failed;
    }
    return result.get();
}

// stop_ is set before the wake-ups, so that whoever wakes sees it. May be called again, as the
// destructor does, but not from one of the server's own threads, which it joins. The claimed names
// stay held until the object is destroyed.
void TftpServer::Stop() {
    stop_ = true;
    if (options_.addressChanges)
        options_.addressChanges->Interrupt();
    // The eventfd does not exist yet when startup ended at the names.
    if (wake_.valid())
        Signal(wake_);
    {
        // Taking the mutex closes a gap: a waiter that has just found stop_ false is either asleep
        // by now or has not checked yet, so the notification is not lost.
        std::lock_guard lock(netMutex_);
        netCv_.notify_all();
    }
    // The setup thread goes first because it creates runner_, then the runner because it submits
    // to the engines; only then may the engines be destroyed.
    if (setup_.joinable())
        setup_.join();
    if (runner_.joinable())
        runner_.join();
    engines_.clear();  // each ends its thread and its transfers
}

void TftpServer::SetupThread(std::promise<StartResult> started) {
    const TftpFileNames& files = options_.files;
    // Refused settings read as a missing file: said here, as there is no log.
    if (std::string problem =
            platform::SettingsFolderProblem(platform::SettingsFolderOf(files.settingsFile));
        !problem.empty()) {
        fileRefusals_.push_back(problem);
        Print(problem + "\n");
    }
    LoggingSection logging = ReadLoggingSection(files.settingsFile);
    config_.logLevel = logging.level;
    if (std::string problem = logger_.Open(files, logging.level, logging.pendingWarning);
        !problem.empty()) {
        config_.logLevel = 0;
        fileRefusals_.push_back(problem);
        Print(problem + "\n");
    }
    auto log = [this](const std::string& text, int level) { logger_.Log(text, level); };
    // A refused home folder must be seen even without a log.
    auto homeLog = [&](const std::string& text, int level) {
        log(text, level);
        if (level == 0) {
            homeRefusals_.push_back(text);
            Print(text + "\n");
        }
    };
    guarded_ = GuardedFoldersOf(files);
    ReadHomeSection(files.settingsFile, files.defaultHome, &config_, homeLog, guarded_);
    if (!config_.AliasMode() && !files.defaultHome.empty() &&
        config_.homes[0].target == files.defaultHome)
        EnsureFirmwareFolder(files.defaultHome);
    ReadOptionsSection(files.settingsFile, &config_, log);
    ReadAllowedClientsSection(files.settingsFile, &config_, log);
    for (const auto& line :
         SummaryLines(config_, options_.firmwareDirectory ? options_.firmwareDirectory->Get() : ""))
        log(line, 1);

    for (const char* name : kServerNames) {
        int error = 0;
        const std::string fullName = options_.namePrefix + name;
        auto claimed = platform::BusName::Claim(fullName, &error);
        if (claimed) {
            names_.push_back(std::move(*claimed));
            continue;
        }
        names_.clear();
        if (error == EADDRINUSE) {
            const char* text =
                "CreateEvent opened an existing Event\nServer May already be Running";
            log(text, 0);
            Print(std::string(text) +
                  "\nTFTP server not started: another server holds its names\n");
            started.set_value(StartResult::NamesHeld);
        } else if (error == EACCES || error == ENAMETOOLONG) {
            const std::string text = "TFTP server not started: " + platform::BusProblem(fullName);
            log(text, 0);
            Print(text + "\n");
            started.set_value(StartResult::Failed);
        } else {
            Print("CreateEvent error: " + std::to_string(error) + "\n");
            started.set_value(StartResult::Failed);
        }
        return;
    }

    wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!options_.addressChanges)
        options_.addressChanges = MakeSystemAddressChangeSource();
    const int threads = std::max<int>(1, config_.threadPoolSize);
    maxTransfers_ = FitTransfersToDescriptors(config_.maxTransfers, static_cast<uint32_t>(threads));
    TransferEnv env{&config_,
                    &logger_,
                    options_.firmwareDirectory.get(),
                    &guarded_,
                    options_.transferSendBuffer,
                    options_.journal.get(),
                    nullptr};
    budget_ = std::make_unique<MemoryBudget>(size_t{config_.maxMemoryMiB} * 1024 * 1024);
    env.budget = budget_.get();
    bool threadsStarted = true;
    for (int i = 0; i < threads && threadsStarted; ++i) {
        engines_.push_back(std::make_unique<TransferEngine>(
            env, [this](const sockaddr_in& client, const std::string& asked) {
                OnTransferEnd(client, asked);
            }));
        threadsStarted = engines_.back()->Start();
    }
    if (threadsStarted) {
        if (config_.threadPoolSize > 0)
            log("thread pool size: " + std::to_string(config_.threadPoolSize), 1);
        try {
            runner_ = std::thread(&TftpServer::RunnerThread, this);
        } catch (const std::system_error&) {
            threadsStarted = false;
        }
    }
    if (!threadsStarted) {
        log("Thread Creation Failed", 1);
        stop_ = true;
        engines_.clear();
        started.set_value(StartResult::Failed);
        return;
    }
    Print("\naccepting requests..\n");
    started.set_value(StartResult::Started);

    do {
        Rebuild();
    } while (WaitForAddressChange());
}

// Builds the next listening set from the settings or the detected interfaces and puts it in place
// of the current one. The listen section is read again each time, into a scratch configuration, so
// a change there counts at the next rebuild while the other settings stay as they were at startup.
bool TftpServer::Rebuild() {
    auto log = [this](const std::string& text, int level) { logger_.Log(text, level); };
    TftpConfig scratch;
    std::vector<ListenEntry> pairs =
        ReadListenOnSection(options_.files.settingsFile, &scratch, log);
    config_.listenOnGiven = scratch.listenOnGiven;
    if (!scratch.listenOnGiven) {
        log("detecting Interfaces..", 1);
        auto list = options_.listInterfaces ? options_.listInterfaces()
                                            : platform::ListIpv4InterfaceAddresses();
        pairs.clear();
        for (uint32_t a : EligibleAddresses(list))
            pairs.push_back({a, options_.detectedPort});
    }

    std::vector<ListenSlot> old;
    {
        // Copied so that binding and logging run without the lock. The copies share the sockets,
        // which therefore stay open during the build.
        std::lock_guard lock(netMutex_);
        old = network_;
    }
    std::vector<ListenSlot> next;
    bool failed = false;
    // An entry with port 0 ends the list, as does reaching kMaxListen.
    for (size_t j = 0; j < pairs.size() && j < kMaxListen && pairs[j].port != 0; ++j) {
        const ListenEntry& p = pairs[j];
        bool carried = false;
        for (const auto& s : old) {
            if (s.serverAddress == p.address && s.port == p.port) {
                // A socket for the same address and port is kept, not reopened: requests already
                // queued on it survive, and the old socket does not stand in the way of a new
                // bind.
                next.push_back(s);
                carried = true;
                break;
            }
        }
        if (carried)
            continue;
        // Port 69 comes from the helper veyra-sockets when this process may
        // not bind it; other ports below 1024 are refused.
        std::string problem;
        auto sock = std::make_shared<UniqueFd>(
            kelmora::platform::OpenUdpListener(p.address, p.port, &problem));
        if (!sock->valid()) {
            failed = true;
            log(FormatIPv4(p.address) + " Port " + std::to_string(p.port) + " bind failed", 1);
            if (!problem.empty())
                log(problem, 1);
            continue;
        }
        EnlargeReceiveQueue(sock->get());
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        ::getsockname(sock->get(), reinterpret_cast<sockaddr*>(&addr), &len);
        next.push_back({sock, p.address, p.port, ntohs(addr.sin_port)});
        if (p.address == 0)
            break;
    }
    // One failed entry marks the whole build as failed, and a build without failures resets the
    // count. Only the setup thread uses it, so it needs no lock.
    listenFailures_ = failed ? listenFailures_ + 1 : 0;

    if (next.empty())
        log("No Static Interface ready, Waiting...", 1);
    else
        for (const auto& s : next)
            log("Listening On: " + FormatIPv4(s.serverAddress) + ":" + std::to_string(s.port), 1);
    {
        std::lock_guard lock(netMutex_);
        // A socket that is not in the new set closes when its last holder lets go: the old copy
        // here, the runner's copy, or a request that was taken from it.
        network_ = std::move(next);
        ready_ = !network_.empty();
        // Builds that bound nothing count too, so WaitBuilds can return while WaitReady is still
        // waiting.
        ++builds_;
        netCv_.notify_all();
    }
    Signal(wake_);
    return !failed;
}

// Returns true when another Rebuild is due, false when the setup thread is done. Before returning
// true it clears ready_, which parks the runner until the new set is in place.
bool TftpServer::WaitForAddressChange() {
    if (stop_)
        return false;
    // Configured addresses that are all bound do not depend on later network changes.
    if (listenFailures_ == 0 && config_.listenOnGiven)
        return false;
    // After a failed bind the wait is limited to 3 seconds, and running out of time leads to a
    // rebuild just as a change does. Without failures it waits for a change or an interrupt.
    auto result = options_.addressChanges->Wait(listenFailures_ > 0 ? 3000 : -1);
    if (stop_)
        return false;
    if (result == AddressChangeSource::Result::Failed) {
        Print("NotifyAddrChange error..." + std::to_string(options_.addressChanges->LastError()) +
              "\n");
        // Paced so that a source that keeps failing does not spin.
        std::unique_lock lock(netMutex_);
        netCv_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_.load(); });
        if (stop_)
            return false;
    }
    {
        std::lock_guard lock(netMutex_);
        ready_ = false;
    }
    Signal(wake_);
    logger_.Log(listenFailures_ > 0 ? "Retrying failed Listening Interfaces.."
                                    : "Network changed, re-detecting Interfaces..",
                1);
    return true;
}

// Reads engines_ without a lock: the vector is filled before the runner starts and cleared only
// after it has been joined.
size_t TftpServer::Load() const {
    size_t total = 0;
    for (const auto& e : engines_)
        total += e->Load();
    return total;
}

void TftpServer::OnTransferEnd(const sockaddr_in& client, const std::string& asked) {
    Forget(client, asked);
    if (atCapacity_.load())
        Signal(wake_);
}

// Each true must be matched by one OnTransferEnd for the same address, or the place stays taken.
// With a maximum of 2, a third request is refused until one of the first two ends.
bool TftpServer::ReserveClient(uint32_t clientAddress) {
    std::lock_guard lock(clientsMutex_);
    uint32_t& n = perClient_[clientAddress];
    if (n >= config_.maxPerClient)
        return false;
    ++n;
    return true;
}

// Answered at once, so a well-behaved client knows to come back later
// instead of waiting out its retries.
void TftpServer::RefuseBusyClient(const ListenSlot& slot, const sockaddr_in& client,
                                  std::string_view request) {
    static const std::string text = "Too many transfers from this address";
    std::string p = ErrorPacket(0, text);
    ::sendto(slot.socket->get(), p.data(), p.size(), MSG_DONTWAIT,
             reinterpret_cast<const sockaddr*>(&client), sizeof client);
    logger_.LogRequest(client.sin_addr.s_addr, ntohs(client.sin_port), "", text, 1);
    if (options_.journal) {
        TransferRecord r;
        r.client = client.sin_addr.s_addr;
        r.write = ReadU16(request, 0) == kWrq;
        r.file = RequestedName(request);
        r.ended = true;
        r.reason = text;
        try {
            options_.journal->Publish(std::move(r));
        } catch (const std::exception&) {
            // Out of memory: the record is lost, the refusal stands.
        }
    }
}

void TftpServer::RunnerThread() {
    std::vector<ListenSlot> slots;
    std::vector<pollfd> fds;
    char buf[kPacketLimit];
    while (!stop_) {
        {
            std::unique_lock lock(netMutex_);
            netCv_.wait(lock, [this] { return ready_ || stop_; });
            if (stop_)
                break;
            slots = network_;
        }
        // Held requests wait for a transfer to end (which signals wake_) or
        // for one to stall long enough to give way (looked at shortly).
        atCapacity_ = true;
        AdmitHeld();
        const bool holding = !held_.empty();
        atCapacity_ = holding;
        fds.clear();
        for (const auto& s : slots)
            fds.push_back({s.socket->get(), POLLIN, 0});
        fds.push_back({wake_.get(), POLLIN, 0});
        int n = ::poll(fds.data(), fds.size(), holding ? kRecheckMs : 20000);
        if (stop_)
            break;
        if (n <= 0)
            continue;
        if (fds.back().revents & POLLIN) {
            uint64_t drained;
            (void)!::read(wake_.get(), &drained, sizeof drained);
        }
        {
            std::lock_guard lock(netMutex_);
            if (!ready_)
                continue;
        }
        for (size_t i = 0; i + 1 < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            // Drain the queue: a burst of requests must not overflow it, and
            // the order of admission is chosen among all that came.
            for (int k = 0; k < kDrainBatch; ++k) {
                sockaddr_in client{};
                socklen_t len = sizeof client;
                ssize_t got = ::recvfrom(slots[i].socket->get(), buf, sizeof buf, MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&client), &len);
                if (got < 0) {
                    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                        logger_.Log("Communication Error", 1);
                    break;
                }
                Take(slots[i], client, std::string_view(buf, static_cast<size_t>(got)));
            }
        }
    }
}

void TftpServer::Take(const ListenSlot& slot, const sockaddr_in& client,
                      std::string_view datagram) {
    const uint16_t op = datagram.size() >= 2 ? ReadU16(datagram, 0) : 0;
    const bool request = op == kRrq || op == kWrq;
    RequestIntake intake;
    if (request)
        intake.asked = std::to_string(op) + ":" + RequestedName(datagram);
    const auto key = std::make_tuple(client.sin_addr.s_addr, client.sin_port, intake.asked);
    if (request) {
        std::lock_guard lock(clientsMutex_);
        // A client that heard nothing yet sends its request again from the
        // same port: a second transfer to that port would only end in a
        // time-out that aborts the first.
        if (requests_.count(key)) {
            logger_.LogRequest(client.sin_addr.s_addr, ntohs(client.sin_port), "",
                               "repeated request, served by the transfer under way", 2);
            return;
        }
    }
    if (!ReserveClient(client.sin_addr.s_addr)) {
        if (request)
            RefuseBusyClient(slot, client, datagram);
        return;
    }
    if (request) {
        std::lock_guard lock(clientsMutex_);
        requests_.insert(key);
    }
    if (held_.size() >= kMaxHeld) {
        // The host with the most transfers loses its held request: the new
        // one, unless another host holds more.
        size_t worst = held_.size();
        {
            std::lock_guard lock(clientsMutex_);
            uint32_t most = perClient_[client.sin_addr.s_addr];
            for (size_t i = 0; i < held_.size(); ++i) {
                const uint32_t n = perClient_[held_[i].client.sin_addr.s_addr];
                if (n > most) {
                    most = n;
                    worst = i;
                }
            }
        }
        intake.client = client;
        if (worst == held_.size()) {
            Forget(intake.client, intake.asked);
            return;
        }
        Forget(held_[worst].client, held_[worst].asked);
        held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(worst));
    }
    intake.client = client;
    intake.datagram.assign(datagram);
    intake.listenSocket = slot.socket;
    intake.serverAddress = slot.serverAddress;
    held_.push_back(std::move(intake));
}

void TftpServer::Forget(const sockaddr_in& client, const std::string& asked) {
    std::lock_guard lock(clientsMutex_);
    auto it = perClient_.find(client.sin_addr.s_addr);
    if (it != perClient_.end() && --it->second == 0)
        perClient_.erase(it);
    if (!asked.empty())
        requests_.erase({client.sin_addr.s_addr, client.sin_port, asked});
}

std::optional<TftpServer::Room> TftpServer::MakeRoom() {
    const auto notAfter = Transfer::Clock::now() - kGiveWayAfter;
    TransferEngine* oldest = nullptr;
    auto when = notAfter;
    for (const auto& e : engines_) {
        if (auto at = e->OldestStalled(when)) {
            oldest = e.get();
            when = *at;
        }
    }
    if (!oldest)
        return std::nullopt;
    auto bytes = oldest->GiveWay(notAfter);
    if (!bytes)
        return std::nullopt;
    return Room{oldest, *bytes};
}

void TftpServer::AdmitHeld() {
    while (!held_.empty()) {
        // The client with the fewest transfers goes first, the earliest of
        // them among equals: many requests from a few hosts do not keep
        // another host waiting.
        size_t best = 0;
        {
            std::lock_guard lock(clientsMutex_);
            uint32_t fewest = UINT32_MAX;
            for (size_t i = 0; i < held_.size() && fewest > 1; ++i) {
                auto it = perClient_.find(held_[i].client.sin_addr.s_addr);
                const uint32_t n = it == perClient_.end() ? 0 : it->second;
                if (n < fewest) {
                    fewest = n;
                    best = i;
                }
            }
        }
        // Shares are given here only, one request at a time: what a
        // transfer that gives way held passes to the request it made room
        // for, and no other can take it meanwhile.
        const BudgetAsk ask =
            BudgetAskOf(held_[best].datagram, config_.maxBlockSize, config_.maxWindowSize);
        TransferEngine* engine = nullptr;
        size_t reserved = 0;
        if (Load() >= maxTransfers_) {
            auto room = MakeRoom();
            if (!room)
                return;
            engine = room->engine;
            reserved = room->bytes;
        }
        for (;;) {
            if (reserved < ask.want)
                reserved += budget_->TakeUpTo(ask.want - reserved,
                                              reserved >= ask.least ? 1 : ask.least - reserved);
            if (reserved >= ask.least)
                break;
            auto room = MakeRoom();
            if (!room) {
                budget_->Give(reserved);
                return;  // held until a transfer ends or stalls long enough
            }
            engine = room->engine;
            reserved += room->bytes;
        }
        if (reserved > ask.want) {
            budget_->Give(reserved - ask.want);
            reserved = ask.want;
        }
        RequestIntake intake = std::move(held_[best]);
        held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(best));
        intake.reserved = reserved;
        Dispatch(std::move(intake), engine);
    }
}

void TftpServer::Dispatch(RequestIntake intake, TransferEngine* engine) {
    // The engine of a transfer that gives way ends it before it starts this
    // request, which then finds its memory free.
    TransferEngine* least = engine ? engine : engines_.front().get();
    if (!engine)
        for (const auto& e : engines_)
            if (e->Load() < least->Load())
                least = e.get();
    least->Submit(std::move(intake));
}

std::vector<BoundListener> TftpServer::Listeners() const {
    std::lock_guard lock(netMutex_);
    std::vector<BoundListener> out;
    // During a rebuild network_ still holds the previous sockets, so ready_ decides, not the
    // vector.
    if (!ready_)
        return out;
    for (const auto& s : network_)
        out.push_back({s.serverAddress, s.port, s.boundPort});
    return out;
}

// Returns false when the limit passes. Stop does not cut the wait short, since its notification
// leaves ready_ unchanged.
bool TftpServer::WaitReady(std::chrono::milliseconds limit) const {
    std::unique_lock lock(netMutex_);
    return netCv_.wait_for(lock, limit, [this] { return ready_; });
}

// n counts from the server's creation, not from this call: to wait for the build after the third,
// pass 4.
bool TftpServer::WaitBuilds(int n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(netMutex_);
    return netCv_.wait_for(lock, limit, [&] { return builds_ >= n; });
}

uint16_t TftpServer::TotalWorkers() const {
    return static_cast<uint16_t>(engines_.size());
}

uint16_t TftpServer::BusyWorkers() const {
    // Counts transfers, not threads, so it can exceed TotalWorkers; the cap keeps the cast from
    // wrapping.
    return static_cast<uint16_t>(std::min<size_t>(Load(), UINT16_MAX));
}

}  // namespace kelmora::tftp
