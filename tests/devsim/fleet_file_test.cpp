// Fleet files and the command line: what a technician writes becomes the
// devices they expect, and every mistake is named with its line.
#include "fleet_file.h"
#include "sim_options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kelmora::devsim {
namespace {

// Feeds fleet descriptions through the two ways in and checks the devices or the error text that
// come out. The first tests hand the text straight to ParseFleetText. The later ones go through
// Parse, which fills a SimOptions from a made-up command line, and then mostly through BuildFleet,
// which turns those options, with their fleet files and generated group, into one device list.
// Errors are compared as text, so rewording a message in the parser means changing the tables here
// too.
TEST(FleetFile, DefaultsDevicesAndGeneratedGroups) {
    // The text mixes spellings on purpose: MACs with dashes and with colons, and [Generate] with a
    // capital, so section names must match in either case.
    const char* text =
        "# lab bench\n"
        "[defaults]\n"
        "model = KM-R16\n"
        "mask = 255.255.0.0\n"
        "\n"
        "[device]\n"
        "mac = 02-00-00-00-00-0a\n"
        "ip = 10.1.0.5\n"
        "ring_role = M\n"
        "ring_port_a = B,on,7\n"
        "ring_no = 2\n"
        "fw_status = 2,0xA0000003\n"
        "silent_between = 5-8\n"
        "fw_block_us = 250\n"
        "[Generate]\n"
        "count = 3\n"
        "mac_base = 02:00:00:00:01:fe\n"
        "ip_base = 10.1.0.254\n"
        "malformed = short:40\n";
    std::vector<SimDevice> devices;
    std::string error;
    ASSERT_TRUE(ParseFleetText(text, &devices, &error)) << error;
    // One from [device] plus three from count = 3, in the order of the text: index 0 is the
    // written device, 1 to 3 are the generated ones.
    ASSERT_EQ(devices.size(), 4u);

    const SimDevice& one = devices[0];
    EXPECT_EQ(FormatMac(one.mac), "02-00-00-00-00-0A");
    EXPECT_EQ(one.model, "KM-R16");
    EXPECT_EQ(FormatIpv4(one.mask), "255.255.0.0");
    EXPECT_EQ(one.ringRole, 1u);
    EXPECT_EQ(one.ringA.bFlag, 1);
    EXPECT_EQ(one.ringA.link, 1);
    EXPECT_EQ(one.ringA.portM1, 6);  // written as shown, stored minus one
    // Stored minus one like the port number: ring_no = 2 becomes 1.
    EXPECT_EQ(one.ringNo, 1);
    // The list takes decimal and 0x words side by side.
    EXPECT_EQ(one.fwStatusWords, (std::vector<uint32_t>{2, 0xA0000003}));
    ASSERT_EQ(one.silentWindows.size(), 1u);
    // The text gives no port MACs, so they must be derived from the device's own MAC.
    EXPECT_EQ(one.portMacs, DefaultPortMacs(one.mac));
    EXPECT_EQ(one.firmware.blockUs, 250);

    // Generated MACs and addresses carry over byte boundaries.
    EXPECT_EQ(FormatMac(devices[2].mac), "02-00-00-00-01-FF");
    // Third of the group, so base plus 2: 01-FE, 01-FF, then 02-00 with the carry into the fifth
    // byte.
    EXPECT_EQ(FormatMac(devices[3].mac), "02-00-00-00-02-00");
    EXPECT_EQ(FormatIpv4(devices[3].ip), "10.1.1.0");
    EXPECT_EQ(devices[3].model, "KM-R16");
    EXPECT_EQ(devices[3].malform, MalformMode::Short);
    EXPECT_EQ(devices[3].shortLength, 40u);
    EXPECT_EQ(devices[3].portMacs, DefaultPortMacs(devices[3].mac));
    // The 250 was set in [device] and must not leak into the next section; only [defaults] carries
    // over, as the model does above.
    EXPECT_EQ(devices[3].firmware.blockUs, 0);  // acknowledges at once
}

TEST(FleetFile, MistakesAreNamedWithTheirLine) {
    // A bad value is reported at its own line, a missing key at the line of its section header.
    // The duplicate MAC message starts without a line, and its two spellings, colons and dashes,
    // show that the parsed bytes are compared.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"mac = 02:00:00:00:00:01\n", "line 1: key outside a section"},
        {"[device]\nip = 10.0.0.1\n", "line 1: [device] needs a mac"},
        {"[device]\nmac = 02:00:00:00:00:1\n", "line 2: mac: not a MAC address"},
        {"[device]\nmac = 02:00:00:00:00:01\nring_port = 0\n",
         "line 3: ring_port: expected 1..256"},
        {"[device]\nmac = 02:00:00:00:00:01\ncolour = red\n", "line 3: unknown key"},
        {"[devices]\n", "line 1: unknown section"},
        {"[device\n", "line 1: section without closing ]"},
        {"[generate]\ncount = 2\nip_base = 10.0.0.1\n", "line 1: [generate] needs a mac_base"},
        {"[defaults]\nmac = 02:00:00:00:00:01\n", "line 2: mac belongs in a [device] section"},
        {"[device]\nmac = 02:00:00:00:00:01\nmalformed = short:5\n", "line 3: malformed"},
        {"[device]\nmac = 02:00:00:00:00:01\nfw_block_us = 100001\n",
         "line 3: fw_block_us: expected 0..100000 microseconds"},
        {"[defaults]\nfw_block_us = -1\n", "line 2: fw_block_us: expected 0..100000"},
        {"[device]\nmac = 02:00:00:00:00:01\n[device]\nmac = 02-00-00-00-00-01\n",
         "two devices share the MAC 02-00-00-00-00-01"},
        {"[network]\nattach = core\n", "line 2: attach: not a MAC address"},
        {"[network]\nuplink = 02:00:00:00:00:01\n", "line 2: unknown key \"uplink\" in [network]"},
        {"[network]\nattach = 02:00:00:00:00:01\n[network]\nattach = 02:00:00:00:00:02\n",
         "line 4: attach: the fleet is already attached at 02-00-00-00-00-01 (line 2)"},
        {"[device]\nmac = 02:00:00:00:00:01\nuplink = 02:00:00:00:00\n",
         "line 3: uplink: not a MAC address"},
    };
    for (const auto& c : cases) {
        std::vector<SimDevice> devices;
        std::string error;
        EXPECT_FALSE(ParseFleetText(c.text, &devices, &error)) << c.text;
        // rfind from position 0 is a prefix test, so a message may say more than the table does,
        // but nothing may stand before the line number.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << "got: " << error;
    }
}

bool Parse(std::vector<const char*> args, SimOptions* o, std::string* error) {
    // Stands in for argv[0]. The vector is taken by value, so the caller's table stays as it is.
    args.insert(args.begin(), "veyra-devsim");
    return ParseSimOptions(int(args.size()), args.data(), o, error);
}

TEST(FleetFile, NetworkAndUplinksAcrossFilesNameTheirFileAndLine) {
    // The process id keeps test runs at the same time out of each other's files.
    const auto dir =
        std::filesystem::temp_directory_path() / ("kelmora-fleet-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string first = (dir / "rings.ini").string(), second = (dir / "core.ini").string();
    // The uplink names a device of the later file; [network] stands in it too.
    std::ofstream(first) << "[device]\nmac = 02:00:00:00:00:11\nuplink = 02:00:00:00:00:01\n"
                            "[device]\nmac = 02:00:00:00:00:12\nuplink = none\n";
    // Each ofstream is a temporary that closes at the end of its statement, so the text is on file
    // before BuildFleet reads it.
    std::ofstream(second) << "[network]\nattach = 02:00:00:00:00:01\n"
                             "[device]\nmac = 02:00:00:00:00:01\n";
    SimOptions o;
    std::string error;
    ASSERT_TRUE(
        Parse({"--check", "--fleet", first.c_str(), "--fleet", second.c_str()}, &o, &error));
    std::vector<SimDevice> devices;
    std::optional<size_t> attach;
    ASSERT_TRUE(BuildFleet(o, &devices, &error, &attach)) << error;
    ASSERT_EQ(devices.size(), 3u);
    // An index into the joined fleet: the two devices of rings.ini take 0 and 1, the core switch
    // follows.
    EXPECT_EQ(attach, 2u);
    ASSERT_TRUE(devices[0].uplink);
    EXPECT_EQ(FormatMac(*devices[0].uplink), "02-00-00-00-00-01");
    // The origin is kept with the device because an uplink can be checked only once the whole
    // fleet is known.
    EXPECT_EQ(devices[0].uplinkWhere, first + ": line 3");
    EXPECT_FALSE(devices[1].uplink);

    // A generated group's uplink is named by its option.
    o = SimOptions{};
    ASSERT_TRUE(Parse(
        {"--check", "--fleet", second.c_str(), "--count", "2", "--uplink", "02:00:00:00:00:99"}, &o,
        &error));
    // Starts the second fleet from an empty list, without the three devices of the first.
    devices.clear();
    EXPECT_FALSE(BuildFleet(o, &devices, &error, &attach));
    EXPECT_EQ(error, "--uplink: uplink 02-00-00-00-00-99: no device of the fleet has this MAC");
    std::filesystem::remove_all(dir);
}

TEST(SimOptions, GeneratedFleetFromOptions) {
    SimOptions o;
    std::string error;
    // Covers both forms, "--key value" and "--key=value", and a lone "-" as a value rather than an
    // option.
    ASSERT_TRUE(Parse({"-i", "veth1", "--count", "2", "--mac-base=02:00:00:00:00:10", "--ip-base",
                       "10.0.0.1", "--ring-role", "S", "--fw-block-us", "100000", "--delay", "20",
                       "--events-json", "-", "--shared-address"},
                      &o, &error))
        << error;
    std::vector<SimDevice> devices;
    ASSERT_TRUE(BuildFleet(o, &devices, &error)) << error;
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(FormatMac(devices[1].mac), "02-00-00-00-00-11");
    EXPECT_EQ(FormatIpv4(devices[1].ip), "10.0.0.2");
    EXPECT_EQ(devices[1].ringRole, 2u);
    // The top of the allowed range; 100001 is refused in the table of mistakes above.
    EXPECT_EQ(devices[1].firmware.blockUs, 100000);
    EXPECT_EQ(o.delayMs, 20);
    EXPECT_EQ(o.eventsPath, "-");
    EXPECT_TRUE(o.sharedAddress);
}

TEST(SimOptions, Mistakes) {
    // The short MAC base is reported although no devices are asked for either: a bad value comes
    // before the check for what is absent.
    const struct {
        std::vector<const char*> args;
        const char* error;
    } cases[] = {
        {{"--count", "3"}, "no interface given"},
        {{"-i", "veth1"}, "no devices"},
        {{"-i", "veth1", "--count"}, "--count needs a value"},
        {{"-i", "veth1", "--count", "many"}, "--count: expected a number"},
        {{"-i", "veth1", "--count", "1", "--colour", "red"}, "unknown option \"--colour\""},
        {{"-i", "veth1", "--mac-base", "02:00"}, "--mac-base: not a MAC address"},
        {{"--control-send", "wake all"}, "--control-send needs --control PATH"},
    };
    for (const auto& c : cases) {
        SimOptions o;
        std::string error;
        EXPECT_FALSE(Parse(c.args, &o, &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << "got: " << error;
    }
    // Sending a control line needs neither an interface nor a fleet.
    SimOptions o;
    std::string error;
    EXPECT_TRUE(Parse({"--control", "/tmp/s", "--control-send", "wake all"}, &o, &error)) << error;

    // A device key without generated devices would silently do nothing.
    o = SimOptions{};
    // Parsing accepts a path that does not exist; the failure comes from BuildFleet, which opens
    // the file.
    ASSERT_TRUE(Parse({"--check", "--fleet", "/nonexistent", "--model", "X"}, &o, &error));
    std::vector<SimDevice> devices;
    EXPECT_FALSE(BuildFleet(o, &devices, &error));
    EXPECT_NE(error.find("cannot open fleet file /nonexistent"), std::string::npos) << error;
}

}  // namespace
}  // namespace kelmora::devsim
