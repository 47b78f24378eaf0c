#include "platform/copydata_bus.h"
#include "platform/bus_folder.h"
#include "platform/copydata_message.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

using namespace kelmora::platform;

namespace {

std::string UniqueTitle(const char* what) {
    static int counter = 0;
    return std::string("test-") + what + "-" + std::to_string(getpid()) + "-" +
           std::to_string(++counter);
}

// Serves `server` on this thread until `done` is ready.
template <typename T>
T ServeUntil(CopyDataServer& server, std::future<T>& done) {
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        pollfd p{server.NotifyFd(), POLLIN, 0};
        if (::poll(&p, 1, 20) > 0)
            server.ServePending();
    }
    return done.get();
}

// The socket path of the window `title` on this process's bus.
BusAddress WindowAddress(const std::string& title) {
    BusAddress a;
    std::string problem;
    EXPECT_TRUE(MakeBusAddress(WindowSocketFileName(title), &a, nullptr, &problem)) << problem;
    return a;
}

// A raw client connected to the window `title` (at `a`, when given).
int RawConnect(const std::string& title, const BusAddress* at = nullptr) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const BusAddress a = at ? *at : WindowAddress(title);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Bytes read until the server closes (or 2 s pass).
std::string ReadUntilClosed(int fd) {
    std::string got;
    char buf[64];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0)
            break;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// In a forked child: becomes user `uid` (effective and saved; the real id is
// `realUid`). With `folderAccess` it keeps CAP_DAC_OVERRIDE, so it reaches
// sockets in another user's private folder as a socket made there by root
// could: the credentials checks, not the folder, must stop it then.
bool BecomeUser(uid_t uid, bool folderAccess, uid_t realUid) {
    if (folderAccess && ::prctl(PR_SET_KEEPCAPS, 1) != 0)
        return false;
    if (::setresgid(uid, uid, uid) != 0 || ::setresuid(realUid, uid, uid) != 0)
        return false;
    if (!folderAccess)
        return true;
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    data[0].effective = data[0].permitted = 1u << CAP_DAC_OVERRIDE;
    return ::syscall(SYS_capset, &head, data) == 0;
}
bool BecomeUser(uid_t uid, bool folderAccess) {
    return BecomeUser(uid, folderAccess, uid);
}

// A receiver of the test's own on a listening socket: it answers `code` + 1
// to each request and, when `oneShot`, closes each connection after its first
// answer (the older receivers' way). Counts the connections it accepted.
class RawReceiver {
  public:
    RawReceiver(const std::string& title, bool oneShot) {
        listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const BusAddress a = WindowAddress(title);
        path_ = a.path;
        if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&a.addr), a.length) != 0 ||
            ::listen(listenFd_, 8) != 0)
            ADD_FAILURE() << "cannot listen";
        thread_ = std::thread([this, oneShot] {
            for (;;) {
                int fd = ::accept(listenFd_, nullptr, nullptr);
                if (fd < 0)
                    return;
                ++accepted;
                uint8_t head[kCopyDataHeaderSize];
                CopyDataHeader h;
                while (::recv(fd, head, sizeof head, MSG_WAITALL) == ssize_t(sizeof head) &&
                       DecodeCopyDataHeader(head, sizeof head, &h) == HeaderStatus::kOk) {
                    std::vector<uint8_t> payload(h.length);
                    if (h.length > 0 &&
                        ::recv(fd, payload.data(), h.length, MSG_WAITALL) != ssize_t(h.length))
                        break;
                    {
                        std::lock_guard lock(mutex_);
                        codes_.push_back(h.code);
                    }
                    uint8_t out[kCopyDataAnswerSize];
                    EncodeCopyDataAnswer(int64_t(h.code) + 1, out);
                    (void)!::send(fd, out, sizeof out, MSG_NOSIGNAL);
                    if (oneShot)
                        break;
                }
                ::close(fd);
            }
        });
    }
    ~RawReceiver() {
        ::shutdown(listenFd_, SHUT_RDWR);
        thread_.join();
        ::close(listenFd_);
        ::unlink(path_.c_str());
    }
    std::atomic<int> accepted{0};
    std::vector<uint32_t> codes() const {
        std::lock_guard lock(mutex_);
        return codes_;
    }

  private:
    int listenFd_ = -1;
    std::string path_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<uint32_t> codes_;
};

// A window of this program on a thread of its own, recording the codes it
// handles.
class WindowThread {
  public:
    explicit WindowThread(const std::string& title) {
        thread_ = std::thread([this, title] {
            auto server = CopyDataServer::Listen(
                title, [this](uint32_t, uint32_t code, const uint8_t*, size_t) {
                    std::lock_guard lock(mutex_);
                    codes_.push_back(code);
                    return int64_t(code) + 1;
                });
            ready_ = true;
            while (server && !stop_)
                server->ServePending(20);
        });
        while (!ready_)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~WindowThread() {
        stop_ = true;
        thread_.join();
    }
    std::vector<uint32_t> codes() const {
        std::lock_guard lock(mutex_);
        return codes_;
    }

  private:
    std::atomic<bool> ready_{false}, stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<uint32_t> codes_;
};

struct Received {
    uint32_t code = 0, sender = 0;
    std::vector<uint8_t> payload;
};

}  // namespace

// A send that found no window leaves nothing behind that would keep the
// next sends (to that title once its window is there, or to another) from
// reaching their window.
TEST(CopyDataBus, WindowsThatAppearAfterARefusedSendAreReached) {
    const std::string late = UniqueTitle("late"), other = UniqueTitle("other");
    EXPECT_EQ(SendCopyData(late, 101, nullptr, 0).status, SendStatus::kNoWindow);
    EXPECT_EQ(PostCopyData(late, 102, nullptr, 0), SendStatus::kNoWindow);
    WindowThread otherWindow(other);
    EXPECT_EQ(SendCopyData(other, 103, nullptr, 0).answer, 104);
    EXPECT_EQ(SendCopyData(late, 101, nullptr, 0).status, SendStatus::kNoWindow);
    WindowThread lateWindow(late);
    EXPECT_EQ(SendCopyData(late, 105, nullptr, 0).answer, 106);
    EXPECT_EQ(lateWindow.codes(), std::vector<uint32_t>{105});
    EXPECT_EQ(otherWindow.codes(), std::vector<uint32_t>{103});
}

TEST(CopyDataBus, DeliversRequestAndReturnsTheHandlersAnswer) {
    const std::string title = UniqueTitle("rt");
    std::vector<Received> got;
    auto server = CopyDataServer::Listen(
        title, [&](uint32_t sender, uint32_t code, const uint8_t* p, size_t n) -> int64_t {
            got.push_back({code, sender, std::vector<uint8_t>(p, p + n)});
            return -7;
        });
    ASSERT_TRUE(server);
    EXPECT_TRUE(CopyDataWindowExists(title));

    // The largest record, a firmware job, passes whole.
    std::vector<uint8_t> big(200204);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i * 7);
    auto done = std::async(std::launch::async, [&] {
        auto a = SendCopyData(title, 112, big.data(), big.size(), 42);
        auto b = SendCopyData(title, 101, nullptr, 0);
        return std::make_pair(a, b);
    });
    auto [a, b] = ServeUntil(*server, done);
    EXPECT_EQ(a.status, SendStatus::kOk);
    EXPECT_EQ(a.answer, -7);
    EXPECT_EQ(b.status, SendStatus::kOk);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].code, 112u);
    EXPECT_EQ(got[0].sender, 42u);
    EXPECT_EQ(got[0].payload, big);
    EXPECT_EQ(got[1].code, 101u);
    EXPECT_TRUE(got[1].payload.empty());
}

TEST(CopyDataBus, MissingOrSilentWindowsDoNotHangTheSender) {
    const std::string title = UniqueTitle("absent");
    EXPECT_FALSE(CopyDataWindowExists(title));
    EXPECT_EQ(SendCopyData(title, 101, nullptr, 0).status, SendStatus::kNoWindow);

    // A window that never serves its queue: the sender gives up at its limit.
    auto server = CopyDataServer::Listen(
        title, [](uint32_t, uint32_t, const uint8_t*, size_t) { return int64_t(0); });
    ASSERT_TRUE(server);
    auto r = std::async(std::launch::async,
                        [&] { return SendCopyData(title, 101, nullptr, 0, 0, 200); });
    EXPECT_EQ(r.get().status, SendStatus::kTimeout);

    // A second window of the same title is refused.
    int err = 0;
    EXPECT_FALSE(CopyDataServer::Listen(title, {}, &err));
    EXPECT_EQ(err, EADDRINUSE);
}

TEST(CopyDataBus, BadRequestsAreClosedUnansweredAndTheWindowStaysResponsive) {
    const std::string title = UniqueTitle("bad");
    int calls = 0;
    auto server = CopyDataServer::Listen(title, [&](uint32_t, uint32_t, const uint8_t*, size_t) {
        ++calls;
        return int64_t(0);
    });
    ASSERT_TRUE(server);

    auto tooLong = EncodeCopyDataRequest(101, 0, nullptr, 0);
    StoreLe32(tooLong.data() + 8, kCopyDataMaxPayload + 1);
    auto shortPayload = EncodeCopyDataRequest(105, 0, nullptr, 0);
    StoreLe32(shortPayload.data() + 8, 64);  // announces 64 bytes, sends none
    const std::string badMagic = "HTTP/1.0 GET /\r\n";
    auto good = EncodeCopyDataRequest(101, 0, nullptr, 0);
    struct Case {
        const char* name;
        std::string bytes;
        size_t answered = 0;  // requests answered before the close
    } cases[] = {
        {"wrong magic", badMagic},
        {"header cut short", std::string("KCD1\x65\0\0", 7)},
        {"length above 1 MiB", std::string(tooLong.begin(), tooLong.end())},
        {"payload shorter than announced", std::string(shortPayload.begin(), shortPayload.end())},
        {"a request, then wrong magic in the same write",
         std::string(good.begin(), good.end()) + badMagic, 1},
    };
    // A silent peer stays connected through all of it.
    int silent = RawConnect(title);
    ASSERT_GE(silent, 0);
    for (const auto& c : cases) {
        auto reply = std::async(std::launch::async, [&] {
            int fd = RawConnect(title);
            if (fd < 0)
                return std::string("<no connect>");
            (void)!::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_WR);
            std::string got = ReadUntilClosed(fd);
            ::close(fd);
            return got;
        });
        EXPECT_EQ(ServeUntil(*server, reply).size(), c.answered * kCopyDataAnswerSize)
            << c.name << ": closed after " << c.answered << " answers";
    }
    auto ok = std::async(std::launch::async, [&] { return SendCopyData(title, 102, nullptr, 0); });
    EXPECT_EQ(ServeUntil(*server, ok).status, SendStatus::kOk);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(server->refusedCount(), 5u);
    ::close(silent);
}

TEST(CopyDataBus, PeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a peer as another user";
    const std::string title = UniqueTitle("foreign");
    int calls = 0;
    auto server = CopyDataServer::Listen(title, [&](uint32_t, uint32_t, const uint8_t*, size_t) {
        ++calls;
        return int64_t(0);
    });
    ASSERT_TRUE(server);
    const BusAddress at = WindowAddress(title);
    pid_t child = ::fork();
    if (child == 0) {
        // The private folder alone keeps another user out.
        pid_t plain = ::fork();
        if (plain == 0)
            ::_exit(BecomeUser(65534, false) && RawConnect(title, &at) < 0 ? 0 : 1);
        int plainStatus = 0;
        ::waitpid(plain, &plainStatus, 0);
        if (!WIFEXITED(plainStatus) || WEXITSTATUS(plainStatus) != 0)
            ::_exit(12);
        if (!BecomeUser(65534, true))
            ::_exit(10);
        // Raw socket: the forked registry would route SendCopyData to a direct call.
        int fd = RawConnect(title, &at);
        if (fd < 0)
            ::_exit(11);
        auto request = EncodeCopyDataRequest(101, 0, nullptr, 0);
        (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        ::_exit(ReadUntilClosed(fd).empty() ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        pollfd p{server->NotifyFd(), POLLIN, 0};
        if (::poll(&p, 1, 20) > 0)
            server->ServePending();
    }
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the foreign peer must see its request refused";
    EXPECT_EQ(calls, 0);
}

TEST(CopyDataBus, OwnWindowIsCalledDirectly) {
    const std::string title = UniqueTitle("own");
    int calls = 0;
    auto server =
        CopyDataServer::Listen(title, [&](uint32_t, uint32_t code, const uint8_t*, size_t) {
            ++calls;
            return int64_t(code) + 1;
        });
    ASSERT_TRUE(server);
    // No ServePending runs: only a direct call can answer.
    auto r = SendCopyData(title, 101, nullptr, 0, 0, 200);
    EXPECT_EQ(r.status, SendStatus::kOk);
    EXPECT_EQ(r.answer, 102);
    EXPECT_EQ(calls, 1);
}

TEST(CopyDataBus, TwoWindowsMessagingEachOtherDoNotDeadlock) {
    const std::string titleA = UniqueTitle("A");
    const std::string titleB = UniqueTitle("B");
    std::atomic<bool> stop{false};
    std::promise<void> readyA, readyB;
    std::vector<uint32_t> seenByA;

    // Window A: code 1 asks B (code 2); B answers only after asking A (code 3).
    std::thread a([&] {
        auto s = CopyDataServer::Listen(
            titleA, [&](uint32_t, uint32_t code, const uint8_t*, size_t) -> int64_t {
                seenByA.push_back(code);
                if (code == 1)
                    return SendCopyData(titleB, 2, nullptr, 0, 0, 3000).answer + 1;
                return 100;
            });
        readyA.set_value();
        while (!stop) {
            pollfd p{s->NotifyFd(), POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                s->ServePending();
        }
    });
    std::thread b([&] {
        auto s = CopyDataServer::Listen(
            titleB, [&](uint32_t, uint32_t, const uint8_t*, size_t) -> int64_t {
                return SendCopyData(titleA, 3, nullptr, 0, 0, 3000).answer + 10;
            });
        readyB.set_value();
        while (!stop) {
            pollfd p{s->NotifyFd(), POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                s->ServePending();
        }
    });
    readyA.get_future().wait();
    readyB.get_future().wait();
    auto r = SendCopyData(titleA, 1, nullptr, 0, 0, 5000);
    stop = true;
    a.join();
    b.join();
    EXPECT_EQ(r.status, SendStatus::kOk);
    EXPECT_EQ(r.answer, 111);  // 100 from A's nested code 3, +10 in B, +1 in A
    EXPECT_EQ(seenByA, (std::vector<uint32_t>{1, 3}));
}

TEST(CopyDataBus, RequestArrivingInPiecesIsFinishedOffTheWindowThread) {
    const std::string title = UniqueTitle("slow");
    std::vector<uint8_t> seen;
    auto server =
        CopyDataServer::Listen(title, [&](uint32_t, uint32_t, const uint8_t* p, size_t n) {
            seen.assign(p, p + n);
            return int64_t(5);
        });
    ASSERT_TRUE(server);
    const uint8_t payload[] = {1, 2, 3, 4};
    auto request = EncodeCopyDataRequest(105, 0, payload, sizeof payload);
    auto reply = std::async(std::launch::async, [&] {
        int fd = RawConnect(title);
        (void)!::send(fd, request.data(), 10, MSG_NOSIGNAL);  // part of the header
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        (void)!::send(fd, request.data() + 10, request.size() - 10, MSG_NOSIGNAL);
        std::string got = ReadUntilClosed(fd);
        ::close(fd);
        return got;
    });
    std::string got = ServeUntil(*server, reply);
    ASSERT_EQ(got.size(), kCopyDataAnswerSize);
    EXPECT_EQ(DecodeCopyDataAnswer(reinterpret_cast<const uint8_t*>(got.data())), 5);
    EXPECT_EQ(seen, std::vector<uint8_t>(payload, payload + 4));
}

// A sender keeps its connection for the next message, and still works with
// receivers that answer one message per connection and close.
TEST(CopyDataBus, SenderKeepsItsConnectionAndReconnectsWhenTheReceiverClosed) {
    for (bool oneShot : {false, true}) {
        SCOPED_TRACE(oneShot ? "one message per connection" : "connection kept");
        const std::string title = UniqueTitle("keep");
        RawReceiver receiver(title, oneShot);
        for (uint32_t code = 101; code < 106; ++code) {
            const SendResult r = SendCopyData(title, code, nullptr, 0, 0, 3000);
            EXPECT_EQ(r.status, SendStatus::kOk);
            EXPECT_EQ(r.answer, int64_t(code) + 1);
        }
        EXPECT_EQ(receiver.accepted.load(), oneShot ? 5 : 1);
        CloseCopyDataConnections();  // lets the receiver's thread end
    }
}

// The window answers request after request on one connection, also when
// they were sent at once before any answer was read, and a connection its
// sender closes costs nothing.
TEST(CopyDataBus, WindowAnswersSeveralRequestsOnOneConnection) {
    for (bool atOnce : {false, true}) {
        SCOPED_TRACE(atOnce ? "sent at once" : "each after the previous answer");
        const std::string title = UniqueTitle("many");
        auto server = CopyDataServer::Listen(title, [](uint32_t, uint32_t code, const uint8_t*,
                                                       size_t) { return int64_t(code) * 2; });
        ASSERT_TRUE(server);
        auto answers = std::async(std::launch::async, [&] {
            std::vector<int64_t> out;
            int fd = RawConnect(title);
            std::vector<uint8_t> all;
            for (uint32_t code = 1; code <= 3; ++code) {
                std::vector<uint8_t> payload(code * 100, uint8_t(code));
                auto request = EncodeCopyDataRequest(code, 0, payload.data(), payload.size());
                all.insert(all.end(), request.begin(), request.end());
                if (!atOnce || code == 3) {
                    (void)!::send(fd, all.data(), all.size(), MSG_NOSIGNAL);
                    all.clear();
                }
                for (uint32_t n = atOnce && code == 3 ? 3 : !atOnce; n > 0; --n) {
                    uint8_t answer[kCopyDataAnswerSize];
                    if (::recv(fd, answer, sizeof answer, MSG_WAITALL) != ssize_t(sizeof answer))
                        break;
                    out.push_back(DecodeCopyDataAnswer(answer));
                }
            }
            ::close(fd);
            return out;
        });
        EXPECT_EQ(ServeUntil(*server, answers), (std::vector<int64_t>{2, 4, 6}));
        EXPECT_EQ(server->refusedCount(), 0u);
    }
}

// Posted messages reach every kind of receiver once each and in order,
// beyond the number that may be unanswered at a time, followed by a message
// sent the waiting way; the flush returns once all were handled. A receiver
// that closes each connection after one answer gets the rest again.
TEST(CopyDataBus, PostedMessagesArriveOnceEachInOrder) {
    constexpr uint32_t kPosted = 3 * kCopyDataPostedMax + 7;
    std::vector<uint32_t> expected;
    for (uint32_t i = 0; i < kPosted; ++i)
        expected.push_back(1000 + i);
    expected.push_back(9);
    const std::vector<uint8_t> report(896, 0x5A);
    for (const char* kind : {"window", "raw receiver", "one message per connection"}) {
        SCOPED_TRACE(kind);
        const std::string title = UniqueTitle("post");
        std::optional<WindowThread> window;
        std::optional<RawReceiver> raw;
        if (kind[0] == 'w')
            window.emplace(title);
        else
            raw.emplace(title, kind[0] == 'o');
        for (uint32_t code : expected) {
            if (code != 9) {
                EXPECT_EQ(PostCopyData(title, code, report.data(), report.size(), 0, 3000),
                          SendStatus::kOk);
            }
        }
        const SendResult sync = SendCopyData(title, 9, nullptr, 0, 0, 3000);
        EXPECT_EQ(sync.status, SendStatus::kOk);
        EXPECT_EQ(sync.answer, 10);
        for (uint32_t code = 2000; code < 2005; ++code)
            PostCopyData(title, code, report.data(), report.size(), 0, 3000);
        EXPECT_EQ(FlushCopyData(3000), SendStatus::kOk);
        std::vector<uint32_t> got = window ? window->codes() : raw->codes();
        std::vector<uint32_t> want = expected;
        for (uint32_t code = 2000; code < 2005; ++code)
            want.push_back(code);
        EXPECT_EQ(got, want);
        CloseCopyDataConnections();  // lets a raw receiver's thread end
    }
    EXPECT_EQ(PostCopyData(UniqueTitle("nobody"), 106, nullptr, 0), SendStatus::kNoWindow);
}

// Every title fits: the socket is named after a hash of the title, so two
// long titles with a common prefix still reach windows of their own.
TEST(CopyDataBus, LongTitlesReachWindowsOfTheirOwn) {
    const std::string common = UniqueTitle("long") + std::string(300, 'x');
    auto first = CopyDataServer::Listen(
        common + "1", [](uint32_t, uint32_t, const uint8_t*, size_t) { return int64_t(1); });
    auto second = CopyDataServer::Listen(
        common + "2", [](uint32_t, uint32_t, const uint8_t*, size_t) { return int64_t(2); });
    ASSERT_TRUE(first && second);
    for (auto [suffix, server, answer] :
         {std::tuple{"1", first.get(), 1}, {"2", second.get(), 2}}) {
        auto r = std::async(std::launch::async,
                            [&] { return SendCopyData(common + suffix, 101, nullptr, 0); });
        EXPECT_EQ(ServeUntil(*server, r).answer, answer);
    }
    EXPECT_FALSE(CopyDataWindowExists(common + "3"));
    CloseCopyDataConnections();
}

// A private folder for the bus of user `uid`, as XDG_RUNTIME_DIR; removed at
// the end. Lets a forked child of another user have a bus of its own.
class RuntimeDirFor {
  public:
    explicit RuntimeDirFor(uid_t uid) {
        char tmpl[] = "/tmp/kelmora-bus-test.XXXXXX";
        path_ = ::mkdtemp(tmpl);
        EXPECT_EQ(::chown(path_.c_str(), uid, uid), 0);
    }
    ~RuntimeDirFor() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }
    // The address the window `title` has on that user's bus.
    BusAddress Window(const std::string& title) const {
        BusAddress a;
        a.path = path_ + "/kelmora/" + WindowSocketFileName(title);
        a.addr.sun_family = AF_UNIX;
        std::strncpy(a.addr.sun_path, a.path.c_str(), sizeof a.addr.sun_path - 1);
        a.length = sizeof a.addr;
        return a;
    }

  private:
    std::string path_;
};

// The receiver accepts root and its own effective user id; a peer whose id is
// only the receiver's real user id is another user as far as the bus goes.
TEST(CopyDataBus, PeerMustBeRootOrTheReceiversEffectiveUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the receiver and peers as other users";
    constexpr uid_t kRealUid = 60001, kEffectiveUid = 60002;
    const std::string title = UniqueTitle("euid");
    RuntimeDirFor runtime(kEffectiveUid);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t receiver = ::fork();
    if (receiver == 0) {
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        if (!BecomeUser(kEffectiveUid, false, kRealUid))
            ::_exit(10);
        auto server = CopyDataServer::Listen(
            title, [](uint32_t, uint32_t, const uint8_t*, size_t) { return int64_t(1); });
        (void)!::write(ready[1], "r", 1);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (server && std::chrono::steady_clock::now() < end) {
            pollfd p{server->NotifyFd(), POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                server->ServePending();
        }
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    const BusAddress at = runtime.Window(title);
    // Each peer runs as `uid` (able to reach the folder) and exits 0 when it got an answer.
    auto answeredAs = [&](uid_t uid) {
        pid_t peer = ::fork();
        if (peer == 0) {
            if (uid != 0 && !BecomeUser(uid, true))
                ::_exit(10);
            int fd = RawConnect(title, &at);
            auto request = EncodeCopyDataRequest(101, 0, nullptr, 0);
            (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            uint8_t answer[kCopyDataAnswerSize];
            ::_exit(::recv(fd, answer, sizeof answer, MSG_WAITALL) == ssize_t(sizeof answer) ? 0
                                                                                             : 1);
        }
        int status = 0;
        ::waitpid(peer, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    EXPECT_TRUE(answeredAs(0));
    EXPECT_TRUE(answeredAs(kEffectiveUid));
    EXPECT_FALSE(answeredAs(kRealUid));
    EXPECT_FALSE(answeredAs(60003));
    ::kill(receiver, SIGTERM);
    ::waitpid(receiver, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

// Only root could put another user's socket into this user's private folder
// (here: a user that may pass the folder's rights). Such a listener is never
// written to, and one that never accepts (its backlog full) does not hold the
// sender until its deadline.
TEST(CopyDataBus, ListenerOfAnotherUserIsNeverWrittenTo) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the squatter as another user";
    const std::string title = UniqueTitle("squat");
    const BusAddress at = WindowAddress(title);
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t squatter = ::fork();
    if (squatter == 0) {
        if (!BecomeUser(65534, true))
            ::_exit(10);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Backlog 0: one queued connection fills it.
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&at.addr), at.length) != 0 ||
            ::listen(fd, 0) != 0)
            ::_exit(11);
        (void)!::write(ready[1], "r", 1);
        char c;
        (void)!::read(go[0], &c, 1);
        // Only now look at what was queued: every connection must be empty.
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        int written = 0;
        for (int conn; (conn = ::accept(fd, nullptr, nullptr)) >= 0; ::close(conn)) {
            char byte;
            written += ::recv(conn, &byte, 1, MSG_DONTWAIT) > 0;
        }
        ::unlink(at.path.c_str());
        ::_exit(written == 0 ? 0 : 12);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_FALSE(CopyDataWindowExists(title));
    // The first send connects and sees the owner; later ones find the backlog
    // full and look at the socket file's owner. A stall would end in kTimeout.
    for (int i = 0; i < 4; ++i) {
        auto r = std::async(std::launch::async,
                            [&] { return SendCopyData(title, 101, nullptr, 0, 0, 3000); });
        EXPECT_EQ(r.get().status, SendStatus::kForeign) << "send " << i;
    }
    EXPECT_FALSE(CopyDataWindowExists(title));
    (void)!::write(go[1], "g", 1);
    int status = 0;
    ::waitpid(squatter, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the squatter must have received nothing";
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        ::close(fd);
}

// A folder of local names that is not this user's private one is refused
// before anything is bound or connected, and the reason names the folder.
TEST(CopyDataBus, RefusedFolderIsNamedAndNothingIsReached) {
    char tmpl[] = "/tmp/kelmora-bus-test.XXXXXX";
    const std::string runtime = ::mkdtemp(tmpl);
    const std::string folder = runtime + "/kelmora";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const std::string title = UniqueTitle("refused");
    int err = 0;
    EXPECT_FALSE(CopyDataServer::Listen(title, {}, &err));
    EXPECT_EQ(err, EACCES);
    const std::string problem = BusProblem(WindowSocketFileName(title));
    EXPECT_NE(problem.find(folder), std::string::npos) << problem;
    EXPECT_NE(problem.find("0755"), std::string::npos) << problem;
    EXPECT_EQ(SendCopyData(title, 101, nullptr, 0).status, SendStatus::kNoBus);
    EXPECT_FALSE(CopyDataWindowExists(title));
    if (old)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(runtime);
}
