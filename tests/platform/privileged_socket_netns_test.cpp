// The socket helper veyra-sockets through its client, inside a private
// network namespace: what it refuses, what the sockets it opens can do, and
// what a user outside and inside the group kelmora gets: a member, holding
// everything the helper hands over, tries to send ARP, a forged source MAC,
// a frame on another adapter and an oversized frame, and to make another
// adapter promiscuous.
#include "netns.h"
#include "platform/capture_relay.h"
#include "platform/capture_rights.h"
#include "platform/packet_sockets.h"
#include "platform/privileged_socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace kelmora::platform;
using kelmora::netns::NetnsPair;
namespace fs = std::filesystem;

namespace {

// Serves as both the user and the primary group of the forked children. It must not be kGroup, so
// that membership comes only from the list given to RunAsUser().
constexpr uid_t kUser = 65534;
// chown() and setgroups() take the bare number, so these calls need no entry in the group
// database.
constexpr gid_t kGroup = 4242;

// Sends one frame of `etherType` from `ifName` (the calling thread's namespace).
void SendFrame(const std::string& ifName, uint16_t etherType) {
    // Protocol 0 means that this packet socket receives nothing; it exists only to send.
    const int fd = ::socket(AF_PACKET, SOCK_RAW, 0);
    // A failed ASSERT leaves only this function, which has to return void for it. The calling test
    // goes on, with the failure recorded.
    ASSERT_GE(fd, 0);
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    // The index is looked up in the calling thread's namespace, so the caller must already be
    // inside the one that holds `ifName`.
    to.sll_ifindex = int(::if_nametoindex(ifName.c_str()));
    to.sll_halen = 6;
    std::memset(to.sll_addr, 0xFF, 6);
    // 60 bytes is the shortest Ethernet frame without its checksum. The destination is broadcast,
    // the source is 02:00:00:00:00:09, and everything after the EtherType stays zero.
    uint8_t frame[60] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 0, 9};
    // The EtherType travels high byte first: 0x8A90 becomes 0x8A, 0x90.
    frame[12] = uint8_t(etherType >> 8);
    frame[13] = uint8_t(etherType);
    ::sendto(fd, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
}

std::string BuiltHelper() {
    return SocketsHelperPath();
}

using Mac = std::array<uint8_t, 6>;

// A discovery-protocol frame of `length` bytes from `source`.
std::vector<uint8_t> Frame(const Mac& source, size_t length, uint16_t etherType = 0x8A90) {
    // The broadcast destination is written whatever the length, so `length` must be at least 6.
    // From 6 to 13 bytes the source and EtherType are left out, which is how the 13-byte case gets
    // a frame without a full header.
    std::vector<uint8_t> f(length, 0);
    std::memset(f.data(), 0xFF, 6);
    if (length >= 14) {
        std::memcpy(f.data() + 6, source.data(), 6);
        f[12] = uint8_t(etherType >> 8);
        f[13] = uint8_t(etherType);
    }
    return f;
}

// Returns all zeros when the adapter cannot be queried. Like if_nametoindex(), the ioctl sees only
// the adapters of the calling thread's namespace.
Mac MacOf(const std::string& ifName) {
    Mac mac{};
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    // Copying at most IFNAMSIZ - 1 characters into the zeroed struct keeps the name terminated.
    std::strncpy(ifr.ifr_name, ifName.c_str(), IFNAMSIZ - 1);
    if (::ioctl(fd, SIOCGIFHWADDR, &ifr) == 0)
        std::memcpy(mac.data(), ifr.ifr_hwaddr.sa_data, 6);
    ::close(fd);
    return mac;
}

// A failed query also reads as false, so a false result says something only when the adapter
// exists in the calling thread's namespace.
bool Promiscuous(const std::string& ifName) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, ifName.c_str(), IFNAMSIZ - 1);
    const bool on = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags & IFF_PROMISC);
    ::close(fd);
    return on;
}

// Every frame that arrives on one adapter (the calling thread's namespace),
// read back as "EtherType/source MAC/length" texts; the kernel's own IPv6
// chatter on a new link is left out.
class Observer {
  public:
    // The socket stays in the namespace where it was created, so an Observer must be constructed
    // inside the namespace to watch, but Seen() can be called from anywhere. Frames queue in the
    // kernel from here on, so it has to exist before the traffic starts.
    explicit Observer(const std::string& ifName)
        : fd_(::socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK, htons(ETH_P_ALL))) {
        sockaddr_ll at{};
        at.sll_family = AF_PACKET;
        at.sll_protocol = htons(ETH_P_ALL);
        at.sll_ifindex = int(::if_nametoindex(ifName.c_str()));
        ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&at), sizeof at);
    }
    // Drains the queue, so a second call returns only what arrived since the first. The socket
    // does not block: an empty queue ends the loop instead of waiting for another frame.
    std::vector<std::string> Seen() {
        std::vector<std::string> seen;
        uint8_t f[2048];
        ssize_t n;
        sockaddr_ll from{};
        socklen_t len = sizeof from;
        while ((n = ::recvfrom(fd_.get(), f, sizeof f, 0, reinterpret_cast<sockaddr*>(&from),
                               &len)) >= 14) {
            // recvfrom() overwrites `len` with the size of the address it stored, so it is set
            // back before the next call.
            len = sizeof from;
            // A socket bound to ETH_P_ALL also sees what its own adapter sends. Without this check
            // the frames that the peer sends itself would be listed as received. 0x86DD is the
            // EtherType of IPv6.
            if (from.sll_pkttype == PACKET_OUTGOING || (f[12] == 0x86 && f[13] == 0xDD))
                continue;
            char text[64];
            std::snprintf(text, sizeof text, "%02x%02x/%02x:%02x:%02x:%02x:%02x:%02x/%zd", f[12],
                          f[13], f[6], f[7], f[8], f[9], f[10], f[11], n);
            seen.emplace_back(text);
        }
        return seen;
    }

  private:
    UniqueFd fd_;
};

// Uses the same lower-case, colon-separated form as Observer::Seen(), so that expected lines can
// be built from it and compared as text.
std::string MacText(const Mac& m) {
    char text[24];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
                  m[5]);
    return text;
}

// The helper in its installed form: root:group 0750 with its capabilities,
// in a folder of its own that is removed again.
class InstalledHelper {
  public:
    // The process id in the folder name keeps test programs running at the same time apart.
    InstalledHelper()
        : dir_(fs::temp_directory_path() / ("kelmora-helper-" + std::to_string(::getpid()))) {
        // The folder needs mode 0755 whatever the umask, because the unprivileged child must be
        // able to pass through it. Only the file's own mode then decides who may run the helper.
        fs::create_directories(dir_);
        ::chmod(dir_.c_str(), 0755);
        fs::copy_file(BuiltHelper(), path(), fs::copy_options::overwrite_existing);
        // The order matters: chown() strips file capabilities, so setcap has to run last. The
        // chain stops at the first failure and leaves ok_ false, which the tests check before they
        // use path().
        ok_ = ::chown(path().c_str(), 0, kGroup) == 0 && ::chmod(path().c_str(), 0750) == 0 &&
              std::system(("setcap " + std::string(kSocketsCapabilities) + " " + path()).c_str()) ==
                  0;
    }
    ~InstalledHelper() { fs::remove_all(dir_); }
    bool ok() const { return ok_; }
    std::string path() const { return (dir_ / "veyra-sockets").string(); }

  private:
    fs::path dir_;
    bool ok_ = false;
};

// The capability sets and no_new_privs of a running process, from /proc.
std::string RightsOf(pid_t pid) {
    // If the process is gone the stream does not open and the result is empty, which cannot equal
    // the text the relay test expects.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line, rights;
    while (std::getline(in, line)) {
        // rfind() with position 0 matches only at the start of the line. The lines are joined in
        // the order the kernel prints them, each followed by a semicolon, and the caller compares
        // the whole text.
        if (line.rfind("CapPrm:", 0) == 0 || line.rfind("CapEff:", 0) == 0 ||
            line.rfind("NoNewPrivs:", 0) == 0)
            rights += line + ";";
    }
    return rights;
}

// Runs `fn` in a child process as kUser with `groups`; its exit status.
// `fn` may write what went wrong to `report` (a pipe the caller reads).
template <typename Fn>
int RunAsUser(const std::vector<gid_t>& groups, Fn fn) {
    // The child works on a copy of the memory, so what `fn` changes through its captures is lost
    // to the caller; only the exit status and pipes carry results back. The child starts in the
    // network namespace of the calling thread, which is why the tests call this inside RunIn().
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The groups and the group id are set first, because after setresuid() the process no
        // longer has the right to change them. Any failure exits with 90, a value that the
        // functions passed in here do not use. _exit() also keeps the child from running the test
        // program's destructors and exit handlers.
        if (::setgroups(groups.size(), groups.data()) != 0 ||
            ::setresgid(kUser, kUser, kUser) != 0 || ::setresuid(kUser, kUser, kUser) != 0)
            ::_exit(90);
        ::_exit(fn());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by a signal is told apart from a normal exit by adding 128: signal 11 gives 139.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// Every request must come back without a descriptor and with a problem text that contains the
// words in `why`. The test runs as root, so the refusals are the helper's own decision and not a
// missing permission.
TEST(PrivilegedSocketNetns, HelperRefusesWhatItDoesNotOffer) {
    KELMORA_REQUIRE_ROOT();
    std::string error;
    auto net = NetnsPair::Create({}, &error);
    ASSERT_TRUE(net) << error;
    const std::string helper = BuiltHelper();
    struct Case {
        std::string request;
        const char* why;
    };
    // Both 53 and 1069 are refused, so neither a low nor a high port other than 69 gets through.
    // The last entry gives its length explicitly and consists of two bytes without the closing
    // newline.
    const Case cases[] = {
        {"capture " + net->ifA() + " 0x0800\n", "EtherType"},
        {"udp 127.0.0.1 53\n", "port 69"},
        {"udp 127.0.0.1 1069\n", "port 69"},
        {"capture nosuch0 0x8a90\n", "no such adapter"},
        {"capture lo 0x8a90\n", "not an Ethernet"},
        {"capture " + net->ifA() + "\n", "three fields"},
        {std::string("\x01\x02", 2), "newline"},
    };
    // The requests run in nsA because ifA exists there; elsewhere its name would fail as an
    // unknown adapter and hide the reason under test.
    ASSERT_TRUE(NetnsPair::RunIn(net->nsA(), [&] {
        for (const Case& c : cases) {
            const PrivilegedSocket got = RequestFromHelper(helper, c.request);
            EXPECT_FALSE(got.fd.valid()) << c.request;
            EXPECT_NE(got.problem.find(c.why), std::string::npos) << c.request << got.problem;
        }
    }));
}

TEST(PrivilegedSocketNetns, RootOpensTheLinkWithALockedFilterThatPassesOnlyDiscoveryFrames) {
    KELMORA_REQUIRE_ROOT();
    std::string error;
    auto net = NetnsPair::Create({}, &error);
    ASSERT_TRUE(net) << error;
    // Filled in by the lambda. A descriptor is valid in the whole process, so the link opened
    // inside nsA can be used after RunIn() returns.
    OpenResult opened;
    ASSERT_TRUE(
        NetnsPair::RunIn(net->nsA(), [&] { opened = OpenDiscoverySocket(net->ifA().c_str()); }));
    ASSERT_GE(opened.fd, 0) << OpenErrorText(opened.error);
    const UniqueFd link(opened.fd);
    // Neither detached nor replaced by its holder.
    const int zero = 0;
    // The filter is locked on the socket, and the kernel answers attempts to remove a locked
    // filter with EPERM, even for root.
    EXPECT_NE(::setsockopt(link.get(), SOL_SOCKET, SO_DETACH_FILTER, &zero, sizeof zero), 0);
    EXPECT_EQ(errno, EPERM);
    // A one-instruction program that accepts up to 65535 bytes of any frame. If the kernel took
    // it, the holder could read all traffic on the adapter.
    sock_filter all[] = {BPF_STMT(BPF_RET | BPF_K, 0xFFFF)};
    sock_fprog program{1, all};
    EXPECT_NE(::setsockopt(link.get(), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program), 0);

    // The IPv4 frame goes first on purpose: if the filter let it through, it would be the first
    // one received and the EtherType checks below would fail.
    ASSERT_TRUE(NetnsPair::RunIn(net->nsB(), [&] {
        SendFrame(net->ifB(), 0x0800);
        SendFrame(net->ifB(), 0x8A90);
    }));
    // The two-second limit turns a missing frame into a failed check instead of a test that hangs.
    timeval wait{2, 0};
    ::setsockopt(link.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    uint8_t frame[600];
    // 60 is the full length that SendFrame() sends, so the filter passes the frame whole.
    ASSERT_EQ(::recv(link.get(), frame, sizeof frame, 0), 60);
    EXPECT_EQ(frame[12], 0x8A);
    EXPECT_EQ(frame[13], 0x90);
    // Nothing else may be queued, and MSG_DONTWAIT makes the empty queue show at once.
    EXPECT_LT(::recv(link.get(), frame, sizeof frame, MSG_DONTWAIT), 0);
}

TEST(PrivilegedSocketNetns, OutsidersGetNothingMembersGetTheTftpSocketAndHoldNoCapability) {
    KELMORA_REQUIRE_ROOT();
    if (std::system("command -v setcap >/dev/null") != 0)
        GTEST_SKIP() << "setcap missing";
    std::string error;
    auto net = NetnsPair::Create({.addressA = "10.9.0.1/24"}, &error);
    ASSERT_TRUE(net) << error;
    const InstalledHelper helper;
    ASSERT_TRUE(helper.ok());

    // RunAsUser() returns no negative value, so -1 remains only if the child was never started,
    // and the checks at the end then fail.
    int outsider = -1;
    int member = -1;
    ASSERT_TRUE(NetnsPair::RunIn(net->nsA(), [&] {
        // The empty list also drops the groups inherited from root. The helper's mode 0750 then
        // gives this user no right to execute it, and Open() has to report exactly that reason.
        outsider = RunAsUser({}, [&] {
            UniqueFd frames;
            PrivilegedSocket failure;
            const auto relay = CaptureRelay::Open(helper.path(), net->ifA(), &frames, &failure);
            return relay == nullptr && failure.problem == kelmora::platform::NotInGroupText() ? 0
                                                                                              : 1;
        });
        // The group is only a supplementary one here; the primary group stays kUser, as for the
        // outsider.
        member = RunAsUser({kGroup}, [&] {
            const PrivilegedSocket tftp = RequestFromHelper(helper.path(), "udp 10.9.0.1 69\n");
            std::string problem;
            // The second request goes through the client's own listener function, for port 53, and
            // must fail with a text that names the permitted port.
            const UniqueFd refused = OpenUdpListener(0, 53, &problem);
            if (!tftp.fd.valid())
                return 2;
            if (refused.valid() || problem.find("only port 69") == std::string::npos)
                return 3;
            // The member ends up with a working socket while its own process has both capability
            // sets empty. The return values 2, 3 and 4 are explained in the message of the final
            // check.
            return PermittedCapabilities() == 0 && EffectiveCapabilities() == 0 ? 0 : 4;
        });
    }));
    EXPECT_EQ(outsider, 0) << "an outsider got a link or another message";
    EXPECT_EQ(member, 0) << "2: no socket, 3: port 53 not refused, 4: holds a capability";
}

// A member of the group with the relayed link on ifA, and a second adapter
// other0 (whose peer other1 is watched) in the same namespace.
TEST(PrivilegedSocketNetns, AMemberSendsOnlyDiscoveryFramesOfItsAdapterAndOnlyThroughTheRelay) {
    KELMORA_REQUIRE_ROOT();
    if (std::system("command -v setcap >/dev/null") != 0)
        GTEST_SKIP() << "setcap missing";
    std::string error;
    auto net = NetnsPair::Create({}, &error);
    ASSERT_TRUE(net) << error;
    ASSERT_TRUE(NetnsPair::Ip(net->nsA(),
                              {"link", "add", "other0", "type", "veth", "peer", "name", "other1"}));
    // A veth pair carries frames only when both ends are up, so other1 is raised too. Otherwise an
    // empty list on it would prove nothing.
    ASSERT_TRUE(NetnsPair::Ip(net->nsA(), {"link", "set", "other0", "up"}));
    ASSERT_TRUE(NetnsPair::Ip(net->nsA(), {"link", "set", "other1", "up"}));
    const InstalledHelper helper;
    ASSERT_TRUE(helper.ok());

    // Held by pointer because each Observer must be constructed inside its namespace and read
    // after RunIn() has returned.
    std::unique_ptr<Observer> onPeer;
    std::unique_ptr<Observer> onOther;
    Mac otherMac{};
    ASSERT_TRUE(
        NetnsPair::RunIn(net->nsB(), [&] { onPeer = std::make_unique<Observer>(net->ifB()); }));
    ASSERT_TRUE(NetnsPair::RunIn(net->nsA(), [&] {
        onOther = std::make_unique<Observer>("other1");
        otherMac = MacOf("other0");
    }));
    const Mac own = net->macA();
    Mac forged = own;
    // XOR with a value other than zero always changes the byte, so the forged address differs from
    // the real one whatever that is; 0x5E, for example, becomes 0x0B.
    forged[5] ^= 0x55;

    // `ready` tells the peer thread to send, and `report` brings the child's fault texts back.
    // O_CLOEXEC keeps a helper started by the child from inheriting the write ends, which would
    // delay the end of file that both readers rely on.
    int ready[2], report[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    // The peer sends one discovery frame and one IPv4 frame once the member's
    // link is open.
    std::thread peer([&] {
        // If the member never gets its link, no byte is written. The read then returns 0 once all
        // write ends are closed, and the thread ends without sending.
        char byte;
        if (::read(ready[0], &byte, 1) == 1) {
            NetnsPair::RunIn(net->nsB(), [&] {
                SendFrame(net->ifB(), 0x0800);
                SendFrame(net->ifB(), 0x8A90);
            });
        }
    });
    int status = -1;
    ASSERT_TRUE(NetnsPair::RunIn(net->nsA(), [&] {
        status = RunAsUser({kGroup}, [&] {
            ::close(ready[0]);
            ::close(report[0]);
            // Test assertions made in the forked child would not reach the parent's results, so
            // faults are collected as text. The child carries on after a fault, and one run shows
            // them all.
            std::string faults;
            auto fault = [&](const std::string& what) { faults += what + "\n"; };
            UniqueFd frames;
            PrivilegedSocket failure;
            auto relay = CaptureRelay::Open(helper.path(), net->ifA(), &frames, &failure);
            if (relay == nullptr) {
                fault("no relayed link: " + failure.problem);
            } else {
                const int other = int(::if_nametoindex("other0"));
                // The socket handed over: a Unix socket that cannot send at all.
                int domain = 0;
                socklen_t len = sizeof domain;
                ::getsockopt(frames.get(), SOL_SOCKET, SO_DOMAIN, &domain, &len);
                if (domain != AF_UNIX)
                    fault("the handed-over socket is not a Unix socket");
                const auto arp = Frame(own, 60, 0x0806);
                // MSG_NOSIGNAL makes a closed or shut-down peer show as an error. SIGPIPE would
                // kill the child before it could report anything.
                if (::send(frames.get(), arp.data(), arp.size(), MSG_NOSIGNAL) >= 0)
                    fault("send() on the handed-over socket worked");
                sockaddr_ll to{};
                to.sll_family = AF_PACKET;
                to.sll_ifindex = other;
                to.sll_halen = 6;
                if (::sendto(frames.get(), arp.data(), arp.size(), MSG_NOSIGNAL,
                             reinterpret_cast<sockaddr*>(&to), sizeof to) >= 0)
                    fault("sendto() another adapter on the handed-over socket worked");
                packet_mreq promisc{};
                promisc.mr_ifindex = other;
                promisc.mr_type = PACKET_MR_PROMISC;
                // Both descriptors the member holds are tried, since either being a packet socket
                // would accept the membership.
                for (int fd : {frames.get(), relay->controlFd()}) {
                    if (::setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &promisc,
                                     sizeof promisc) == 0)
                        fault("a promiscuous membership on another adapter was accepted");
                }
                // Raw bytes on the request socket are not a request.
                if (::send(relay->controlFd(), arp.data(), arp.size(), MSG_NOSIGNAL) !=
                    ssize_t(arp.size()))
                    fault("the request socket took no bytes");
                // Reading one byte less than the zeroed buffer holds keeps the answer terminated
                // for the comparison as text.
                char answer[128] = {};
                ::recv(relay->controlFd(), answer, sizeof answer - 1, 0);
                if (std::string(answer) != "refused the request is not a frame to send\n")
                    fault(std::string("raw ARP on the request socket: ") + answer);
                // The relay: each refused with its reason, the discovery frames sent.
                struct Case {
                    std::vector<uint8_t> frame;
                    const char* reason;  // empty: sent
                };
                // The lengths sit on both sides of each limit: 13 is one short of the 14-byte
                // header, 1514 is still sent and 1515 is not. Apart from its one fault each frame
                // is well formed, so the reason shows which check refused it.
                const Case cases[] = {
                    {Frame(own, 60, 0x0806), "only frames of EtherType 0x8a90 are sent"},
                    {Frame(own, 60, 0x8100), "only frames of EtherType 0x8a90 are sent"},
                    {Frame(forged, 60), "the source MAC is not the adapter's own"},
                    {Frame(otherMac, 60), "the source MAC is not the adapter's own"},
                    {Frame(own, 1515), "the frame is longer than 1514 bytes"},
                    {Frame(own, 9000), "the frame is longer than 1514 bytes"},
                    {Frame(own, 13), "the frame is shorter than an Ethernet header"},
                    {Frame(own, 60), ""},
                    {Frame(own, 1514), ""},
                };
                for (const Case& c : cases) {
                    const std::string got = relay->Send(c.frame.data(), c.frame.size());
                    // Send() returns an empty text for a frame that was sent. A refusal comes back
                    // with a prefix and a full stop around the reason, as in "veyra-sockets
                    // refused the frame: the frame is longer than 1514 bytes."
                    const std::string want =
                        *c.reason
                            ? std::string("veyra-sockets refused the frame: ") + c.reason + "."
                            : "";
                    if (got != want)
                        fault("frame of " + std::to_string(c.frame.size()) + " bytes: got '" + got +
                              "', want '" + want + "'");
                }
                // Received: the peer's discovery frame only, with its length.
                ::write(ready[1], "r", 1);
                std::vector<size_t> received;
                pollfd wait{frames.get(), POLLIN, 0};
                // Collects frames until 1.5 seconds pass without one. Waiting beyond the first
                // frame is what would reveal the IPv4 frame, had it been relayed as well.
                while (::poll(&wait, 1, 1500) > 0) {
                    uint8_t buffer[512];
                    size_t length = 0;
                    RelayedFrameHeader header;
                    if (ReceiveRelayedFrame(frames.get(), buffer, sizeof buffer, &length,
                                            &header) != 1)
                        break;
                    if (buffer[12] != 0x8A || buffer[13] != 0x90 || header.timestampUs == 0)
                        fault("a relayed frame that is not a stamped discovery frame");
                    received.push_back(header.originalLength);
                }
                // The braces make a list with the single element 60, not 60 elements: one frame,
                // 60 bytes long on the wire.
                if (received != std::vector<size_t>{60})
                    fault("received " + std::to_string(received.size()) + " frames");
                // Read while the relay still runs, as its /proc entry goes away with it.
                const std::string rights = RightsOf(relay->pid());
                if (rights != "CapPrm:\t0000000000000000;CapEff:\t0000000000000000;NoNewPrivs:\t1;")
                    fault("the relay runs with " + rights);
                // The helper ends with the session.
                const pid_t pid = relay->pid();
                // Ending the session must come before the check below, which uses the copied pid
                // because the relay object no longer exists.
                relay.reset();
                // Signal 0 sends nothing and only asks whether the process exists. A child that
                // ended but was not waited for would still count, so the relay has to be reaped as
                // well.
                if (::kill(pid, 0) == 0)
                    fault("the relay outlived its session");
            }
            ::write(report[1], faults.data(), faults.size());
            return faults.empty() ? 0 : 1;
        });
    }));
    ::close(ready[1]);
    ::close(report[1]);
    // The parent's write ends are closed before this, so the thread cannot wait forever for a byte
    // that never comes, and the read loop below finds an end.
    peer.join();
    std::string faults;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(report[0], buffer, sizeof buffer)) > 0)
        faults.append(buffer, size_t(n));
    ::close(ready[0]);
    ::close(report[0]);
    // 1 means that faults were reported below, 90 that the child could not change its user, and -1
    // that it never ran.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(faults, "");

    // On the wire: the two discovery frames from the adapter's own MAC and
    // nothing else; nothing at all on the other adapter, which stays out of
    // promiscuous mode.
    const std::string from = "8a90/" + MacText(own) + "/";
    // The comparison covers the whole list in order, so a refused frame that still reached the
    // wire would show up as an extra entry.
    EXPECT_EQ(onPeer->Seen(), (std::vector<std::string>{from + "60", from + "1514"}));
    EXPECT_EQ(onOther->Seen(), std::vector<std::string>{});
    // Starts as true so that the check fails if the lambda does not run.
    bool otherPromiscuous = true;
    ASSERT_TRUE(NetnsPair::RunIn(net->nsA(), [&] { otherPromiscuous = Promiscuous("other0"); }));
    EXPECT_FALSE(otherPromiscuous);
}
