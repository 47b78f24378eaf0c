/*
 * Builds a pcapng capture in memory and saves it through a temporary file. Each block function
 * fills a body with fixed fields, then options, and Block frames it with its type and lengths.
 * PcapngFile joins the blocks as section header, interfaces, packets, an order readers depend on.
 * WriteFileAtomically is separate and takes any bytes.
 */
#include "devlink/pcapng_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kelmora::devlink {

namespace {

constexpr uint32_t kSectionHeaderType = 0x0A0D0D0A;
constexpr uint32_t kInterfaceType = 0x00000001;
constexpr uint32_t kEnhancedPacketType = 0x00000006;
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;

// Option codes count per block type, so 2 is the name in an interface block and the flags in a
// packet block. Only the end mark and the comment are common to all blocks.
constexpr uint16_t kOptEnd = 0;
constexpr uint16_t kOptComment = 1;
constexpr uint16_t kShbUserApplication = 4;
constexpr uint16_t kIfName = 2;
constexpr uint16_t kIfDescription = 3;
constexpr uint16_t kEpbFlags = 2;

// Appends in host byte order, which the byte-order magic announces.
template <typename T>
void Put(std::vector<uint8_t>* out, T value) {
    // The type of value decides how many bytes are written. Callers name uint16_t for literals
    // because a bare 1 would go out as a four-byte int.
    const size_t at = out->size();
    out->resize(at + sizeof value);
    std::memcpy(out->data() + at, &value, sizeof value);
}

void PadTo4(std::vector<uint8_t>* out) {
    // Counts from the start of the vector, which works because each body starts empty and the
    // eight bytes Block puts in front keep the alignment.
    while (out->size() % 4 != 0)
        out->push_back(0);
}

void PutOption(std::vector<uint8_t>* out, uint16_t code, const void* value, size_t length) {
    Put<uint16_t>(out, code);
    // The stored length excludes padding: a 5-byte text takes 4 + 5 + 3 = 12 bytes but records 5.
    // A length above 65535 would be cut here while all the bytes were still inserted, so callers
    // must stay below that.
    Put<uint16_t>(out, uint16_t(length));
    const auto* bytes = static_cast<const uint8_t*>(value);
    out->insert(out->end(), bytes, bytes + length);
    PadTo4(out);
}

// Option values are at most 65535 bytes; longer texts are cut.
void PutTextOption(std::vector<uint8_t>* out, uint16_t code, std::string_view text) {
    if (!text.empty())
        PutOption(out, code, text.data(), std::min<size_t>(text.size(), 0xFFFF));
}

void PutEndOfOptions(std::vector<uint8_t>* out) {
    Put<uint16_t>(out, kOptEnd);
    Put<uint16_t>(out, 0);
}

// Wraps a block body: type, total length, body, total length again.
std::vector<uint8_t> Block(uint32_t type, const std::vector<uint8_t>& body) {
    // The 12 bytes are the type and the two copies of the length. Block adds no padding, so the
    // body must already be a multiple of four. A section header without an application name has a
    // 20-byte body and a total of 32.
    const uint32_t total = uint32_t(12 + body.size());
    std::vector<uint8_t> block;
    block.reserve(total);
    Put(&block, type);
    Put(&block, total);
    block.insert(block.end(), body.begin(), body.end());
    Put(&block, total);
    return block;
}

}  // namespace

std::vector<uint8_t> SectionHeaderBlock(std::string_view application) {
    std::vector<uint8_t> body;
    Put(&body, kByteOrderMagic);
    Put<uint16_t>(&body, 1);  // major version
    Put<uint16_t>(&body, 0);  // minor version
    Put<int64_t>(&body, -1);  // section length not given
    PutTextOption(&body, kShbUserApplication, application);
    PutEndOfOptions(&body);
    return Block(kSectionHeaderType, body);
}

std::vector<uint8_t> InterfaceDescriptionBlock(const PcapngInterface& interface) {
    std::vector<uint8_t> body;
    Put(&body, interface.linkType);
    Put<uint16_t>(&body, 0);
    Put(&body, interface.snapLength);
    PutTextOption(&body, kIfName, interface.name);
    PutTextOption(&body, kIfDescription, interface.description);
    // No timestamp resolution option is written, so readers assume the format's default of
    // microseconds, which is what timestampUs supplies.
    PutEndOfOptions(&body);
    return Block(kInterfaceType, body);
}

std::vector<uint8_t> EnhancedPacketBlock(const PcapngPacket& packet) {
    std::vector<uint8_t> body;
    body.reserve(32 + packet.data.size() + packet.comment.size());
    const auto ts = uint64_t(packet.timestampUs);
    Put(&body, packet.interfaceId);
    // The upper half goes first whatever the host byte order. A timestamp of 5000000000 is stored
    // as 1 and then 705032704.
    Put(&body, uint32_t(ts >> 32));
    Put(&body, uint32_t(ts & 0xFFFFFFFFu));
    Put(&body, uint32_t(packet.data.size()));
    // Keeps the original length from falling below the captured one: a packet of 60 bytes with
    // originalLength 0 is recorded as 60.
    Put(&body, std::max<uint32_t>(packet.originalLength, uint32_t(packet.data.size())));
    body.insert(body.end(), packet.data.begin(), packet.data.end());
    PadTo4(&body);
    if (packet.direction != PacketDirection::Unknown) {
        // The enumerator's number is written as the flags word, so the values of PacketDirection
        // are part of the file format.
        const uint32_t flags = uint32_t(packet.direction);
        PutOption(&body, kEpbFlags, &flags, sizeof flags);
    }
    PutTextOption(&body, kOptComment, packet.comment);
    // Mirrors the two conditions above, so the end mark appears only when an option was written.
    if (packet.direction != PacketDirection::Unknown || !packet.comment.empty())
        PutEndOfOptions(&body);
    return Block(kEnhancedPacketType, body);
}

std::vector<uint8_t> PcapngFile(std::string_view application,
                                const std::vector<PcapngInterface>& interfaces,
                                const std::vector<PcapngPacket>& packets) {
    std::vector<uint8_t> file = SectionHeaderBlock(application);
    // interfaceId in a packet is the position of its interface in this vector, so the order must
    // be kept.
    for (const PcapngInterface& i : interfaces) {
        const auto block = InterfaceDescriptionBlock(i);
        file.insert(file.end(), block.begin(), block.end());
    }
    for (const PcapngPacket& p : packets) {
        const auto block = EnhancedPacketBlock(p);
        file.insert(file.end(), block.begin(), block.end());
    }
    return file;
}

bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         std::string* error) {
    // mkstemp: a name no one else can have placed a link on beforehand.
    std::string temporary = path + ".XXXXXX";
    // Takes the error code as an argument because close and unlink may overwrite errno before the
    // message is built.
    auto fail = [&](const char* what, const std::string& name, int code) {
        if (error != nullptr)
            *error = std::string(what) + " " + name + ": " + std::strerror(code);
        return false;
    };
    // Replaces the X characters in temporary with the name chosen. The file lies beside path,
    // since rename cannot cross file systems.
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return fail("cannot create", path, errno);
    // mkostemp made it 0600: a capture names the plant's devices and
    // addresses, so it stays the user's own unless they share it.
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 sets no errno and would repeat forever, so it is reported as a
        // full disk.
        if (n <= 0) {
            const int code = n < 0 ? errno : ENOSPC;
            close(fd);
            unlink(temporary.c_str());
            return fail("cannot write", path, code);
        }
        done += size_t(n);
    }
    // Syncing before the rename keeps path from naming data that has not reached the disk.
    const bool synced = fsync(fd) == 0;
    const int syncError = errno;
    if (!synced || close(fd) != 0) {
        const int code = synced ? errno : syncError;
        unlink(temporary.c_str());
        return fail("cannot write", path, code);
    }
    // Replaces an existing file in one step, so a reader finds the old content or the new. If it
    // fails, the old file stays as it was.
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        const int code = errno;
        unlink(temporary.c_str());
        return fail("cannot replace", path, code);
    }
    return true;
}

}  // namespace kelmora::devlink
