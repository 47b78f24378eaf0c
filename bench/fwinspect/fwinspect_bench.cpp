// Times the inspection against plain tools on the same bytes, side by side in
// one run, and prints the ratios of the medians. The inspection runs as a
// whole process each time, as the references do: once as a minimal C caller
// of the library (fwinspect_call_once), once as veyra-fwinspect.
//   1. a 32 MiB compressed image, Version tag at the end of the body,
//      against "gzip -dc" of the same gzip stream;
//   2. a 32 MiB plain image (CPU type 176), tag at the end, against "cat";
//   3. the compressed image with its tag near the start (the scan stops after
//      the first output) against "gzip -dc" of that stream.
// Usage: fwinspect_bench CALL_ONCE INSPECTOR [REPEATS]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "managed_qorvelCPUtypeCheck.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr size_t kImageSize = 0x2000000;  // the library's buffer: the whole file is read
constexpr size_t kTrailerSize = 37;

struct Rng {
    uint64_t x;
    uint64_t Next() {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        return x;
    }
};

// Firmware-like bytes: a third fresh random blocks, the rest copies of recent
// blocks, which compresses to roughly a third, as code and data images do.
// No '@' appears, so the only tag is the one placed on purpose.
void FirmwareLikeChunk(Rng& rng, Bytes& history, Bytes& out, size_t size) {
    constexpr size_t kBlock = 64;
    for (size_t done = 0; done < size; done += kBlock) {
        uint64_t r = rng.Next();
        size_t start = out.size();
        if (r % 3 == 0 || history.size() < 32768) {
            for (size_t i = 0; i < kBlock; ++i) {
                uint8_t b = static_cast<uint8_t>(rng.Next() >> 56);
                out.push_back(b == '@' ? 'A' : b);
            }
        } else {
            size_t from = history.size() - kBlock - (r >> 8) % (32768 - kBlock);
            out.insert(out.end(), history.begin() + from, history.begin() + from + kBlock);
        }
        history.insert(history.end(), out.begin() + start, out.end());
        if (history.size() > 65536)
            history.erase(history.begin(), history.begin() + 32768);
    }
}

Bytes Trailer(uint8_t cpuType) {
    Bytes t(kTrailerSize, 0);
    const uint8_t magic[] = {0xDE, 0xCA, 0xFA, 0xAD};
    std::memcpy(t.data() + 5, magic, 4);
    t[30] = cpuType;
    return t;
}

Bytes TagBytes(const std::string& text) {
    Bytes b(text.begin(), text.end());
    b.push_back(0);
    return b;
}

// A gzip stream of firmware-like data close to targetSize bytes, with the tag
// either right behind the first KiB or at the very end of the body.
Bytes CompressedStream(size_t targetSize, const Bytes& tag, bool tagAtStart, size_t& bodySize) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    Bytes out(targetSize + (4 << 20));
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    Rng rng{0x9E3779B97F4A7C15ull};
    Bytes history, chunk;
    bodySize = 0;
    auto feed = [&](const Bytes& data, int flush) {
        z.next_in = const_cast<Bytef*>(data.data());
        z.avail_in = static_cast<uInt>(data.size());
        deflate(&z, flush);
        bodySize += data.size();
    };
    bool first = true;
    // Deflate holds back up to a few hundred KiB; stop feeding early enough.
    while (z.total_out + (512 << 10) < targetSize) {
        chunk.clear();
        FirmwareLikeChunk(rng, history, chunk, 256 << 10);
        if (first && tagAtStart)
            chunk.insert(chunk.begin() + 1024, tag.begin(), tag.end());
        first = false;
        feed(chunk, Z_NO_FLUSH);
    }
    Bytes last = tagAtStart ? Bytes{} : tag;
    feed(last, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

void WriteFile(const fs::path& p, const std::vector<const Bytes*>& parts) {
    std::ofstream f(p, std::ios::binary);
    for (const Bytes* b : parts)
        f.write(reinterpret_cast<const char*>(b->data()), b->size());
    if (!f) {
        std::perror(p.c_str());
        std::exit(1);
    }
}

// An image: 8 header bytes, the stream, zero padding, the trailer; exactly kImageSize bytes.
void WriteCompressedImage(const fs::path& p, const Bytes& stream, uint8_t cpuType) {
    Bytes header = {'K', 'L', 'M', 'H', 'D', 'R', '0', '1'};
    Bytes pad(kImageSize - header.size() - stream.size() - kTrailerSize, 0);
    Bytes trailer = Trailer(cpuType);
    WriteFile(p, {&header, &stream, &pad, &trailer});
}

struct Timing {
    double wall;
    double cpu;  // user + system time of the child: less disturbed by other load
};

Timing RunSeconds(const std::vector<std::string>& argv, const std::string& stdinFile = "") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!stdinFile.empty())
        posix_spawn_file_actions_addopen(&actions, 0, stdinFile.c_str(), O_RDONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", args[0]);
        std::exit(1);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    auto t1 = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", args[0]);
        std::exit(1);
    }
    auto seconds = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
    return {std::chrono::duration<double>(t1 - t0).count(),
            seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Case {
    const char* what;
    std::string image;
    std::vector<std::string> reference;
    const char* referenceName;
    const char* goal;
};

void CheckImage(const fs::path& p, int cpuType, const char* name) {
    std::u16string path;
    for (char c : p.string())
        path += static_cast<char16_t>(static_cast<unsigned char>(c));
    char16_t got[MANAGED_QORVEL_FW_NAME_UNITS];
    uint32_t version = 0;
    int32_t r = managed_qorvelCPUtypeCheck_test(path.c_str(), got, 63, &version, nullptr);
    std::string gotName;
    for (char16_t* c = got; r >= 0 && *c; ++c)
        gotName += static_cast<char>(*c);
    if (r != cpuType || gotName != name) {
        std::fprintf(stderr, "%s: got %d \"%s\", want %d \"%s\"\n", p.c_str(), r, gotName.c_str(),
                     cpuType, name);
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s CALL_ONCE INSPECTOR [REPEATS]\n", argv[0]);
        return 2;
    }
    std::string callOnce = argv[1], inspector = argv[2];
    int repeats = argc > 3 ? std::max(3, std::atoi(argv[3])) : 9;

    char tmpl[] = "/tmp/fwinspect_bench.XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 1;
    }
    fs::path dir = tmpl;

    std::printf("generating images in %s ...\n", dir.c_str());
    std::fflush(stdout);
    const Bytes buildTag =
        TagBytes("@(#)Version: KM-7000 build 5.2.1.33 rc2 by release (standalone)");
    const char* buildName = "KM-7000 build 5 2 1 33 rc2 by release";
    const size_t streamTarget = kImageSize - 8 - kTrailerSize - (64 << 10);
    size_t endBody = 0, startBody = 0;
    Bytes endStream = CompressedStream(streamTarget, buildTag, false, endBody);
    Bytes startStream = CompressedStream(streamTarget, buildTag, true, startBody);
    WriteCompressedImage(dir / "compressed_end.img", endStream, 178);
    WriteCompressedImage(dir / "compressed_start.img", startStream, 178);
    WriteFile(dir / "compressed_end.gz", {&endStream});
    WriteFile(dir / "compressed_start.gz", {&startStream});

    Bytes plain(kImageSize);
    Rng rng{42};
    for (size_t i = 0; i < plain.size(); i += 8) {
        uint64_t r = rng.Next();
        std::memcpy(plain.data() + i, &r, 8);
    }
    // Random bytes hold '@' now and then, as code does; no accidental "@(#)".
    for (size_t i = 0; i + 1 < plain.size(); ++i)
        if (plain[i] == '@' && plain[i + 1] == '(')
            plain[i + 1] = '[';
    Bytes plainTag = TagBytes("@(#)Version: KM-3000 v3.1.4.1 beta");
    std::memcpy(plain.data() + plain.size() - kTrailerSize - plainTag.size(), plainTag.data(),
                plainTag.size());
    Bytes trailer = Trailer(176);
    std::memcpy(plain.data() + plain.size() - kTrailerSize, trailer.data(), kTrailerSize);
    WriteFile(dir / "plain_end.img", {&plain});

    CheckImage(dir / "compressed_end.img", 178, buildName);
    CheckImage(dir / "compressed_start.img", 178, buildName);
    CheckImage(dir / "plain_end.img", 176, "KM-3000");
    std::printf("compressed images: %zu-byte gzip stream of a %zu-byte body (ratio %.2f)\n",
                endStream.size(), endBody, double(endBody) / endStream.size());

    const Case cases[] = {
        {"compressed, tag at the end",
         (dir / "compressed_end.img").string(),
         {"gzip", "-dc", (dir / "compressed_end.gz").string()},
         "gzip -dc",
         "<= 1.1"},
        {"plain (CPU type 176), tag at the end",
         (dir / "plain_end.img").string(),
         {"cat", (dir / "plain_end.img").string()},
         "cat",
         "<= 1.5"},
        {"compressed, tag near the start",
         (dir / "compressed_start.img").string(),
         {"gzip", "-dc", (dir / "compressed_start.gz").string()},
         "gzip -dc",
         "far below 1"},
    };
    std::printf(
        "%d runs each, alternating; medians in ms of wall time and of CPU time (user + system);\n"
        "ratio = ours / reference. \"library\": a minimal C program calling the library once.\n\n",
        repeats);
    std::printf("%-37s %-9s %-9s %8s %8s %7s %8s %8s %7s\n", "32 MiB image", "ours", "reference",
                "wall", "ref", "ratio", "cpu", "ref", "ratio");
    for (const Case& c : cases) {
        std::vector<double> wall[2], cpu[2], refWall, refCpu;
        std::vector<std::string> args[2] = {{callOnce, c.image}, {inspector, c.image}};
        // warm the page cache and the binaries
        RunSeconds(args[0]), RunSeconds(args[1]), RunSeconds(c.reference);
        for (int i = 0; i < repeats; ++i) {
            for (int k = 0; k < 2; ++k) {
                Timing t = RunSeconds(args[k]);
                wall[k].push_back(t.wall);
                cpu[k].push_back(t.cpu);
            }
            Timing r = RunSeconds(c.reference);
            refWall.push_back(r.wall);
            refCpu.push_back(r.cpu);
        }
        double rw = Median(refWall), rc = Median(refCpu);
        const char* who[2] = {"library", "inspector"};
        for (int k = 0; k < 2; ++k) {
            double w = Median(wall[k]), u = Median(cpu[k]);
            std::printf("%-37s %-9s %-9s %8.1f %8.1f %7.3f %8.1f %8.1f %7.3f\n",
                        k == 0 ? c.what : "", who[k], c.referenceName, w * 1e3, rw * 1e3, w / rw,
                        u * 1e3, rc * 1e3, u / rc);
        }
        std::printf("%-37s goal: %s\n", "", c.goal);
        std::fflush(stdout);
    }
    fs::remove_all(dir);
    return 0;
}
