// The server under many clients at once: every request of a burst is
// answered, and threads and descriptors stay within the settings. Bounds are
// checked by counting answers, threads and descriptors, never by timing.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>

#include <thread>

#include "test_util.h"

namespace kelmora::tftp {
namespace {

using namespace std::chrono_literals;
using namespace test;

int CountEntries(const char* dir) {
    int n = 0;
    if (DIR* d = ::opendir(dir)) {
        while (dirent* e = ::readdir(d))
            n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}
int Threads() {
    return CountEntries("/proc/self/task");
}
int Descriptors() {
    return CountEntries("/proc/self/fd");
}

// Waits until the count settles at the wanted value or the limit passes.
template <typename F>
int Settle(F count, int wanted, std::chrono::seconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    int n = count();
    while (n != wanted && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
        n = count();
    }
    return n;
}

std::string Content(int i) {
    std::string s = "file " + std::to_string(i) + " ";
    while (s.size() < 700)
        s += static_cast<char>('a' + (s.size() + i) % 26);
    return s;
}

// Many clients, each with its own socket, all sending their RRQ before any
// answer is read; then every transfer is driven to its end. Returns how many
// files arrived complete and intact.
int Burst(uint16_t port, int clients, int* peakThreads) {
    std::vector<std::unique_ptr<RawClient>> c;
    for (int i = 0; i < clients; ++i) {
        c.push_back(std::make_unique<RawClient>());
        c.back()->SendTo(port, Request(kRrq, {"f" + std::to_string(i % 50), "octet"}));
    }
    *peakThreads = Threads();
    int intact = 0;
    std::vector<std::string> got(clients);
    std::vector<bool> done(clients);
    int open = clients;
    // Round-robin over the clients; each answer is acknowledged at once.
    for (int round = 0; open > 0 && round < 200; ++round) {
        for (int i = 0; i < clients; ++i) {
            if (done[i])
                continue;
            auto d = c[i]->Receive(round == 0 ? 5000ms : 50ms);
            if (!d)
                continue;
            *peakThreads = std::max(*peakThreads, Threads());
            if (d->opcode() != kData) {
                done[i] = true;
                --open;
                continue;
            }
            if (d->number() == got[i].size() / 512 + 1)
                got[i] += d->bytes.substr(4);
            c[i]->Ack(d->number());
            if (d->bytes.size() < 516) {
                done[i] = true;
                --open;
                intact += got[i] == Content(i % 50);
            }
        }
    }
    return intact;
}

TEST(TftpLoad, BurstOfAThousandRequestsIsAnsweredInFullOnBoundedThreads) {
    // The test process holds the clients' sockets as well as the server's.
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur < 4096 && lim.rlim_max >= 4096) {
        lim.rlim_cur = 4096;
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }
    if (lim.rlim_cur < 4096)
        GTEST_SKIP() << "descriptor limit below 4096";

    ServerHarness h("[TFTP-OPTIONS]\nthreadpoolsize=2\nmaxperclient=1000\n");
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    for (int i = 0; i < 50; ++i)
        WriteFile(h.files() / ("f" + std::to_string(i)), Content(i));
    int threadsBefore = Threads(), fdsBefore = Descriptors();

    int peak = 0;
    EXPECT_EQ(Burst(h.port(), 1000, &peak), 1000);
    // Two transfer threads, whatever the number of clients.
    EXPECT_EQ(h.server().TotalWorkers(), 2);
    EXPECT_LE(peak, threadsBefore);
    // Everything is released when the transfers end, not at the next request.
    EXPECT_EQ(Settle([&] { return h.server().BusyWorkers(); }, 0), 0);
    EXPECT_EQ(Settle(Descriptors, fdsBefore), fdsBefore);
}

TEST(TftpLoad, TransfersBeyondTheLimitWaitForAFreeSlot) {
    ServerHarness h("[TFTP-OPTIONS]\nmaxtransfers=2\ntimeout=255\nmaxperclient=3\n");
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    EXPECT_EQ(h.server().MaxTransfers(), 2u);
    WriteFile(h.files() / "f", std::string(600, 'x'));
    RawClient a, b, third;
    int fdsBefore = Descriptors();

    // Two silent clients take both slots; the third is not answered yet.
    a.SendTo(h.port(), Request(kRrq, {"f", "octet"}));
    b.SendTo(h.port(), Request(kRrq, {"f", "octet"}));
    auto oa = a.Receive(), ob = b.Receive();
    ASSERT_TRUE(oa && ob);
    third.SendTo(h.port(), Request(kRrq, {"f", "octet"}));
    EXPECT_FALSE(third.Receive(500ms));
    // Each transfer holds its socket; the files closed after their last read.
    EXPECT_EQ(Descriptors(), fdsBefore + 2);

    // One ends: the waiting request is taken at once.
    b.Ack(1);
    auto last = b.Receive();
    ASSERT_TRUE(last);
    b.Ack(2);
    auto d = third.Receive();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->opcode(), kData);
    EXPECT_EQ(d->number(), 1);
    a.Reply(test::U16(kError) + test::U16(0) + "bye" + std::string(1, '\0'));
    third.Reply(test::U16(kError) + test::U16(0) + "bye" + std::string(1, '\0'));
    EXPECT_EQ(Settle([&] { return h.server().BusyWorkers(); }, 0), 0);
    EXPECT_EQ(Settle(Descriptors, fdsBefore), fdsBefore);
}

}  // namespace
}  // namespace kelmora::tftp
