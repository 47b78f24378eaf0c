// The transfer journal: what the server on 127.0.0.1 records for each way a
// request ends, how often a long transfer reports progress, and the bound
// on the records kept.
#include "tftp/transfer_journal.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "test_util.h"

namespace kelmora::tftp {
namespace {

using namespace test;
using namespace std::chrono_literals;

std::string Bytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i * 13 + 7);
    return s;
}

// Reads a file as a client does: ACK 0 after an OACK, then the last block of
// every window (window 1: every block). True when the short block came.
bool Fetch(RawClient& c, uint16_t port, const std::string& name,
           std::initializer_list<std::string> options = {}, size_t blockSize = 512,
           uint16_t window = 1, const std::function<void(uint16_t)>& beforeAck = nullptr) {
    std::string req = U16(kRrq) + Strings({name, "octet"});
    for (const auto& o : options)
        req += o + std::string(1, '\0');
    c.SendTo(port, req);
    uint16_t expected = 1;
    for (;;) {
        auto d = c.Receive();
        if (!d)
            return false;
        if (d->opcode() == kOack) {
            c.Ack(0);
            continue;
        }
        if (d->opcode() != kData || d->number() != expected)
            return false;
        const bool last = d->bytes.size() < blockSize + 4;
        if (last || expected % window == 0) {
            if (beforeAck)
                beforeAck(expected);
            c.Ack(expected);
        }
        ++expected;
        if (last)
            return true;
    }
}

std::vector<TransferRecord> RecordsOf(const TransferJournal& j, const std::string& file) {
    uint64_t next = 0;
    std::vector<TransferRecord> out;
    for (auto& r : j.Since(0, &next))
        if (r.file == file)
            out.push_back(std::move(r));
    return out;
}

// Waits for the record that ends the request for `file`.
std::optional<TransferRecord> EndOf(const TransferJournal& j, const std::string& file,
                                    std::chrono::milliseconds limit = 15s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        for (const auto& r : RecordsOf(j, file))
            if (r.ended)
                return r;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

struct Outcome {
    bool write = false;
    bool complete = false;
    uint64_t bytes = 0, total = 0;
    uint32_t blocks = 0, blockCount = 0;
    std::string reason;
};

TEST(TransferJournal, EachWayARequestEndsIsRecorded) {
    struct Case {
        const char* what;
        std::string settings;
        std::string file;  // the name asked for, as the journal must give it
        // Drives the request with c, which lives until its end is recorded:
        // a client that goes away ends a read at the next send.
        std::function<void(ServerHarness&, RawClient& c)> run;
        Outcome end;
    } cases[] = {
        {"complete read",
         "",
         "/f.bin",
         [](ServerHarness& h, RawClient& c) { ASSERT_TRUE(Fetch(c, h.port(), "/f.bin")); },
         {false, true, 1500, 1500, 3, 3, ""}},
        {"complete read of whole blocks",
         "",
         "k.bin",
         [](ServerHarness& h, RawClient& c) { ASSERT_TRUE(Fetch(c, h.port(), "k.bin")); },
         {false, true, 1024, 1024, 3, 3, ""}},
        {"complete windowed read",
         "",
         "w.bin",
         [](ServerHarness& h, RawClient& c) {
             ASSERT_TRUE(
                 Fetch(c, h.port(), "w.bin", {"blksize", "1428", "windowsize", "8"}, 1428, 8));
         },
         {false, true, 100000, 100000, 71, 71, ""}},
        {"file not found",
         "",
         "missing.bin",
         [](ServerHarness& h, RawClient& c) {
             c.SendTo(h.port(), Request(kRrq, {"missing.bin", "octet"}));
             ASSERT_TRUE(c.Receive());
         },
         {false, false, 0, 0, 0, 0, "File not found or No Access"}},
        {"too many transfers from this address",
         "[TFTP-OPTIONS]\nmaxperclient=1\n",
         "k.bin",
         [](ServerHarness& h, RawClient& c) {
             RawClient first;
             first.SendTo(h.port(), Request(kRrq, {"f.bin", "octet"}));
             ASSERT_TRUE(first.Receive());
             c.SendTo(h.port(), Request(kRrq, {"k.bin", "octet"}));
             auto refused = c.Receive();
             ASSERT_TRUE(refused);
             EXPECT_EQ(refused->opcode(), kError);
             first.Reply(ErrorPacketBytes("bye"));
         },
         {false, false, 0, 0, 0, 0, "Too many transfers from this address"}},
        {"client error",
         "",
         "f.bin",
         [](ServerHarness& h, RawClient& c) {
             c.SendTo(h.port(), Request(kRrq, {"f.bin", "octet"}));
             ASSERT_TRUE(c.Receive());
             c.Ack(1);
             ASSERT_TRUE(c.Receive());
             c.Reply(ErrorPacketBytes("disk full\x01"));
         },
         {false, false, 512, 1500, 1, 3, "the client's error: disk full\\x01"}},
        {"time-out",
         "",
         "f.bin",
         [](ServerHarness& h, RawClient& c) {
             c.SendTo(h.port(), Request(kRrq, {"f.bin", "octet", "timeout", "1"}));
             ASSERT_TRUE(c.Receive());  // OACK
             c.Ack(0);
             ASSERT_TRUE(c.Receive());
             c.Ack(1);  // and then nothing more
         },
         {false, false, 512, 1500, 1, 3, "timed out at block 2 of 3"}},
        {"upload",
         "[TFTP-OPTIONS]\nWrite=Y\n",
         "up.bin",
         [](ServerHarness& h, RawClient& c) {
             c.SendTo(h.port(), Request(kWrq, {"up.bin", "octet"}));
             ASSERT_TRUE(c.Receive());  // ACK 0
             c.Reply(U16(kData) + U16(1) + Bytes(512));
             ASSERT_TRUE(c.Receive());
             c.Reply(U16(kData) + U16(2) + Bytes(188));
             ASSERT_TRUE(c.Receive());
         },
         {true, true, 700, 0, 2, 0, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto journal = std::make_shared<TransferJournal>();
        ServerHarness h(c.settings, [&](TftpServerOptions& o) { o.journal = journal; });
        ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
        WriteFile(h.files() / "f.bin", Bytes(1500));
        WriteFile(h.files() / "k.bin", Bytes(1024));
        WriteFile(h.files() / "w.bin", Bytes(100000));
        RawClient client;
        c.run(h, client);
        auto end = EndOf(*journal, c.file);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->client, htonl(INADDR_LOOPBACK));
        EXPECT_EQ(end->write, c.end.write);
        EXPECT_EQ(end->complete, c.end.complete);
        EXPECT_EQ(end->bytes, c.end.bytes);
        EXPECT_EQ(end->total, c.end.total);
        EXPECT_EQ(end->blocks, c.end.blocks);
        EXPECT_EQ(end->blockCount, c.end.blockCount);
        EXPECT_EQ(end->reason, c.end.reason);
        // Records of one request come in order and nothing follows its end.
        auto all = RecordsOf(*journal, c.file);
        EXPECT_EQ(all.back().seq, end->seq);
        for (size_t i = 0; i + 1 < all.size(); ++i) {
            EXPECT_FALSE(all[i].ended);
            EXPECT_LT(all[i].seq, all[i + 1].seq);
        }
    }
}

// A long read reports its progress, but at most once per 64 KiB and per
// 250 ms, so many devices fetching big images cannot flood the journal.
TEST(TransferJournal, ProgressRecordsOfALargeFileAreBounded) {
    auto journal = std::make_shared<TransferJournal>();
    ServerHarness h("", [&](TftpServerOptions& o) { o.journal = journal; });
    ASSERT_EQ(h.Start(), TftpServer::StartResult::Started);
    constexpr size_t kSize = 2 * 1024 * 1024;
    WriteFile(h.files() / "big.bin", Bytes(kSize));

    RawClient c;
    const auto start = std::chrono::steady_clock::now();
    // A client slow enough that the transfer takes about a second.
    ASSERT_TRUE(Fetch(c, h.port(), "big.bin", {}, 512, 1, [](uint16_t block) {
        if (block % 8 == 0)
            std::this_thread::sleep_for(2ms);
    }));
    auto end = EndOf(*journal, "big.bin");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->complete);
    EXPECT_EQ(end->bytes, kSize);

    std::vector<TransferRecord> progress;
    for (const auto& r : RecordsOf(*journal, "big.bin"))
        if (!r.ended && r.bytes > 0)
            progress.push_back(r);
    ASSERT_GE(progress.size(), 1u);
    EXPECT_LE(progress.size(), static_cast<size_t>(elapsed / 250ms) + 1);
    uint64_t before = 0;
    for (const auto& r : progress) {
        EXPECT_GE(r.bytes - before, 64u * 1024);
        // The last block's ACK may come due for a progress record just
        // before the end record; never more than the file.
        EXPECT_LE(r.bytes, kSize);
        EXPECT_EQ(r.bytes, uint64_t{r.blocks} * 512);
        EXPECT_EQ(r.total, kSize);
        before = r.bytes;
    }
}

TEST(TransferJournal, KeepsTheNewestRecordsAndShowsTheGap) {
    TransferJournal j(4);
    for (int i = 1; i <= 10; ++i) {
        TransferRecord r;
        r.file = std::to_string(i);
        EXPECT_EQ(j.Publish(r), uint64_t(i));
    }
    struct Case {
        uint64_t since;
        std::vector<uint64_t> seqs;
    } cases[] = {
        {0, {7, 8, 9, 10}},   // fell behind: the first seq after 0 is 7
        {8, {9, 10}},         // caught up
        {10, {}},             // nothing new
        {99, {7, 8, 9, 10}},  // a number from another run of the journal
    };
    for (const auto& c : cases) {
        uint64_t next = 0;
        std::vector<uint64_t> seqs;
        for (const auto& r : j.Since(c.since, &next)) {
            seqs.push_back(r.seq);
            EXPECT_EQ(r.file, std::to_string(r.seq));
        }
        EXPECT_EQ(seqs, c.seqs) << "since " << c.since;
        EXPECT_EQ(next, 10u);
    }
}

TEST(TransferJournal, PublishersOnManyThreadsGetEverySeqOnce) {
    TransferJournal j;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                j.Publish(TransferRecord{});
        });
    for (auto& t : threads)
        t.join();
    uint64_t next = 0;
    auto all = j.Since(0, &next);
    ASSERT_EQ(all.size(), 4000u);
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i].seq, i + 1);
    EXPECT_EQ(next, 4000u);
}

TEST(TransferJournal, RequestedNameIsTheNameUpToItsZero) {
    struct Case {
        std::string datagram, name;
    } cases[] = {
        {Request(kRrq, {"fw/a.bin", "octet"}), "fw/a.bin"},
        {U16(kRrq) + "no-zero", "no-zero"},
        {U16(kRrq) + std::string(300, 'n'), std::string(255, 'n')},
        {U16(kRrq), ""},
        {"x", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RequestedName(c.datagram), c.name);
}

}  // namespace
}  // namespace kelmora::tftp
