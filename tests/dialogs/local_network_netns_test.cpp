// The Local Network dialog with the real helper, in a private network
// namespace (iproute2; no NetworkManager there): the address, mask and
// gateway are set and read back; the helper refuses bad arguments itself;
// run without rights, the dialog says so and nothing changes.
//
// The test's main thread enters namespace A, so the dialog, the helper and
// the adapter table all see only the test's veth end.
#include "dialogs/ip_address_edit.h"
#include "dialogs/local_network.h"
#include "dialogs/local_network_dlg.h"
#include "netns.h"
#include "platform/program_paths.h"
#include "platform/run_program.h"

#include <QApplication>
#include <QPushButton>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace kelmora;
using dialogs::AdapterAddress;
using dialogs::CLocalNetworkDlg;

namespace {

char** g_argv = nullptr;

struct DialogRun {
    bool accepted = false;
    std::vector<std::string> messages;
    std::vector<std::string> enteredIps;  // what the main window was told
};

// Opens the dialog on the adapter, types the three addresses, presses IP
// Setting and reports what happened.
DialogRun RunDialog(const std::string& adapter, uint32_t ip, uint32_t mask, uint32_t gateway) {
    DialogRun run;
    AdapterAddress now;
    dialogs::ReadAdapterAddress(adapter, &now);
    CLocalNetworkDlg dlg(
        now.ip, now.mask, now.gateway, dialogs::FindConnectionName(adapter), adapter,
        CLocalNetworkDlg::DefaultOperations(NETCONFIG_PATH),
        [&](const std::string& entered, const AdapterAddress&) {
            run.enteredIps.push_back(entered);
        },
        [&](const kelmora::dialogs::UiText& t) { run.messages.push_back(t.Source()); });
    const std::pair<int, uint32_t> fields[] = {{1002, ip}, {1009, mask}, {1011, gateway}};
    for (auto [id, value] : fields) {
        auto* edit = dlg.findChild<dialogs::IpAddressEdit*>(QString::number(id));
        if (value == 0)
            edit->Clear();
        else
            edit->SetAddress(value);
    }
    dlg.findChild<QPushButton*>(QStringLiteral("1021"))->click();
    run.accepted = dlg.result() == QDialog::Accepted;
    return run;
}

// The program run by the "without rights" test under another user id.
int UnprivilegedDialog(const std::string& adapter) {
    int argc = 1;
    QApplication app(argc, g_argv);
    DialogRun run = RunDialog(adapter, 0xC0A83207, 0xFFFFFF00, 0);
    for (const auto& m : run.messages)
        std::printf("%s\n", m.c_str());
    return run.accepted ? 1 : 0;
}

class LocalNetworkNetns : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        KELMORA_REQUIRE_ROOT();
        std::string error;
        net_ = netns::NetnsPair::Create({.addressA = "10.9.0.1/24"}, &error).release();
        ASSERT_TRUE(net_) << error;
        home_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const int fd = ::open(("/run/netns/" + net_->nsA()).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0) << std::strerror(errno);
        ::close(fd);
        static int argc = 1;
        app_ = new QApplication(argc, g_argv);
    }
    static void TearDownTestSuite() {
        delete app_;
        if (home_ >= 0)
            ::setns(home_, CLONE_NEWNET);
        delete net_;
    }
    static std::string Adapter() { return "{" + net_->ifA() + "}"; }
    static AdapterAddress Now() {
        AdapterAddress a;
        EXPECT_TRUE(dialogs::ReadAdapterAddress(Adapter(), &a));
        return a;
    }

    static inline netns::NetnsPair* net_ = nullptr;
    static inline int home_ = -1;
    static inline QApplication* app_ = nullptr;
};

TEST_F(LocalNetworkNetns, SetsAddressMaskAndGatewayAndReadsThemBack) {
    DialogRun run = RunDialog(Adapter(), 0xC0A83207, 0xFFFFFF00, 0xC0A83201);
    EXPECT_TRUE(run.messages.empty()) << run.messages[0];
    EXPECT_TRUE(run.accepted);
    EXPECT_EQ(run.enteredIps, std::vector<std::string>{"192.168.50.7"});
    AdapterAddress a = Now();
    EXPECT_EQ(a.ip, "192.168.50.7");
    EXPECT_EQ(a.mask, "255.255.255.0");
    EXPECT_EQ(a.gateway, "192.168.50.1");

    // Static replaces every address; a blank gateway leaves none.
    run = RunDialog(Adapter(), 0x0A140005, 0xFFFF0000, 0);
    EXPECT_TRUE(run.accepted);
    a = Now();
    EXPECT_EQ(a.ip, "10.20.0.5");
    EXPECT_EQ(a.mask, "255.255.0.0");
    EXPECT_EQ(a.gateway, "N/A");
}

// A gateway the address cannot reach is refused before anything changes, and
// the operator is told why; the dialog stays open.
TEST_F(LocalNetworkNetns, UnreachableGatewayIsRefusedAndNothingChanges) {
    const AdapterAddress before = Now();
    DialogRun run = RunDialog(Adapter(), 0xC0A83207, 0xFFFFFF00, 0xC0A83301);
    EXPECT_FALSE(run.accepted);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_NE(run.messages[0].find("outside the subnet"), std::string::npos) << run.messages[0];
    EXPECT_TRUE(run.enteredIps.empty());
    const AdapterAddress after = Now();
    EXPECT_EQ(after.ip, before.ip);
    EXPECT_EQ(after.mask, before.mask);
    EXPECT_EQ(after.gateway, before.gateway);
}

TEST_F(LocalNetworkNetns, HelperRefusesBadArgumentsItself) {
    const AdapterAddress before = Now();
    const std::string ifA = net_->ifA();
    const std::vector<std::vector<std::string>> table = {
        {ifA + "/x", "10.9.0.7", "255.255.255.0", "0.0.0.0"},
        {ifA, "10.9.0.7.1", "255.255.255.0", "0.0.0.0"},
        {ifA, "10.9.0.7", "255.0.255.0", "0.0.0.0"},
        {"--version", "10.9.0.7", "255.255.255.0", "0.0.0.0"},
        {ifA, "10.9.0.7", "255.255.255.0", "-h"},
        {"nosuchif0", "10.9.0.7", "255.255.255.0", "0.0.0.0"},
    };
    for (const auto& args : table) {
        std::vector<std::string> argv = {NETCONFIG_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = platform::RunProgram(argv, 10000);
        EXPECT_EQ(r.exitStatus, 2) << args[0] << " " << args[1] << " " << args[2] << " " << args[3];
        EXPECT_EQ(r.err.rfind("veyra-netconfig: ", 0), 0u) << r.err;
    }
    AdapterAddress after = Now();
    EXPECT_EQ(after.ip, before.ip);
    EXPECT_EQ(after.mask, before.mask);
}

TEST_F(LocalNetworkNetns, WithoutRightsTheDialogSaysSoAndChangesNothing) {
    const AdapterAddress before = Now();
    const std::string setpriv = platform::FindExecutable({"/usr/bin/setpriv", "/bin/setpriv"});
    if (setpriv.empty())
        GTEST_SKIP() << "setpriv (util-linux) is missing";
    auto r = platform::RunProgram({setpriv, "--reuid=65534", "--regid=65534", "--clear-groups",
                                   platform::ExecutablePath(), "--unprivileged-dialog", Adapter()},
                                  60000);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;  // not accepted
    EXPECT_NE(r.out.find("needs administrator rights"), std::string::npos) << r.out << r.err;
    AdapterAddress after = Now();
    EXPECT_EQ(after.ip, before.ip);
    EXPECT_EQ(after.mask, before.mask);
}

}  // namespace

int main(int argc, char** argv) {
    g_argv = argv;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);  // no display needed
    if (argc == 3 && std::strcmp(argv[1], "--unprivileged-dialog") == 0)
        return UnprivilegedDialog(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
