// veyractl: the command-line sibling of veyra. It sends the copy-data
// commands a sibling application sends, and listens for reports as a named
// window, printing each as one JSON object per line.
#include "app/copydata_records.h"
#include "platform/copydata_bus.h"
#include "tools/veyractl/payloads.h"
#include "veyractl_help.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>

namespace {

using namespace kelmora;
using nlohmann::json;

constexpr int kExitUsage = 64;
constexpr int kExitNoWindow = 2;
constexpr int kExitFailed = 3;

// The usage text and each command's help come from the manual page
// (packaging/man/veyractl.1.scd).
const char* CommandHelp(const std::string& command) {
    for (const help::CommandHelp* c = help::kCommands; c->name; ++c)
        if (command == c->name)
            return c->text;
    return help::kText;
}

struct Args {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;  // "--name" -> value ("" for flags)
    bool Has(const std::string& name) const { return options.count(name) != 0; }
    std::string Get(const std::string& name, const std::string& def = "") const {
        auto it = options.find(name);
        return it == options.end() ? def : it->second;
    }
};

const std::vector<std::string> kFlags = {"--background", "--help", "-h"};

bool ParseArgs(int argc, char** argv, Args* out, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--", 0) == 0 || a == "-h") {
            auto eq = a.find('=');
            if (eq != std::string::npos) {
                out->options[a.substr(0, eq)] = a.substr(eq + 1);
            } else if (std::find(kFlags.begin(), kFlags.end(), a) != kFlags.end()) {
                out->options[a] = "";
            } else if (i + 1 < argc) {
                out->options[a] = argv[++i];
            } else {
                *error = "option " + a + " needs a value";
                return false;
            }
        } else {
            out->positional.push_back(a);
        }
    }
    return true;
}

int Usage(const std::string& error) {
    std::fprintf(stderr, "veyractl: %s\nTry \"veyractl --help\".\n", error.c_str());
    return kExitUsage;
}

std::ostream* g_out = &std::cout;

void PrintJson(const json& j) {
    *g_out << j.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
}

int Send(const Args& args, const std::string& command, uint32_t code, const void* payload,
         size_t length) {
    const std::string to = args.Get("--to", app::kMainWindowTitle);
    int timeout = std::atoi(args.Get("--timeout", "10000").c_str());
    auto r = platform::SendCopyData(to, code, static_cast<const uint8_t*>(payload), length, 0,
                                    timeout > 0 ? timeout : 10000);
    json j{{"command", command}, {"code", code}, {"to", to}, {"length", length}};
    switch (r.status) {
        case platform::SendStatus::kOk:
            j["status"] = "ok";
            j["answer"] = r.answer;
            break;
        case platform::SendStatus::kNoWindow:
            j["status"] = "no window";
            break;
        case platform::SendStatus::kTimeout:
            j["status"] = "timeout";
            break;
        case platform::SendStatus::kFailed:
            j["status"] = "failed";
            break;
        case platform::SendStatus::kBadTitle:
            j["status"] = "bad title";
            j["error"] = platform::SendStatusText(r.status);
            break;
    }
    PrintJson(j);
    if (r.status == platform::SendStatus::kOk)
        return 0;
    return r.status == platform::SendStatus::kNoWindow ? kExitNoWindow : kExitFailed;
}

bool AddressOptions(const Args& args, veyractl::AddressSet* a, std::string* error) {
    auto mac = veyractl::ParseMac(args.Get("--mac"));
    if (!mac) {
        *error = "--mac needs a MAC address such as 00-1A-2B-3C-4D-5E";
        return false;
    }
    a->mac = *mac;
    struct {
        const char* name;
        uint32_t* target;
    } fields[] = {{"--ip", &a->ip}, {"--mask", &a->mask}, {"--gateway", &a->gateway}};
    for (auto& f : fields) {
        auto v = veyractl::ParseIpv4(args.Get(f.name));
        if (!v) {
            *error = std::string(f.name) + " needs a dotted IPv4 address";
            return false;
        }
        *f.target = *v;
    }
    return true;
}

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) {
    g_stop = 1;
}

int Listen(const Args& args) {
    const std::string title = args.Get("--as");
    if (title.empty())
        return Usage("listen needs --as TITLE");
    const long count = std::atol(args.Get("--count", "0").c_str());
    const long seconds = std::atol(args.Get("--seconds", "0").c_str());
    long received = 0;
    std::ofstream file;
    if (args.Has("--output")) {
        file.open(args.Get("--output"), std::ios::app);
        if (!file)
            return Usage("cannot write " + args.Get("--output"));
        g_out = &file;
    }
    int err = 0;
    auto server = platform::CopyDataServer::Listen(
        title,
        [&](uint32_t sender, uint32_t code, const uint8_t* payload, size_t length) -> int64_t {
            PrintJson(veyractl::MessageToJson(code, sender, payload, length));
            ++received;
            return 0;
        },
        &err);
    if (!server) {
        std::fprintf(stderr, "veyractl: cannot listen as \"%s\": %s\n", title.c_str(),
                     err == EADDRINUSE     ? "another window has that title"
                     : err == ENAMETOOLONG ? "the title is longer than 92 bytes"
                                           : std::strerror(err));
        return kExitFailed;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::fprintf(stderr, "veyractl: listening as \"%s\"\n", title.c_str());
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!g_stop && (count <= 0 || received < count)) {
        if (seconds > 0 && std::chrono::steady_clock::now() >= end)
            break;
        pollfd p{server->NotifyFd(), POLLIN, 0};
        int n = ::poll(&p, 1, 200);
        if (n > 0)
            server->ServePending();
    }
    return 0;
}

std::vector<uint8_t> ParseHex(const std::string& hex, bool* ok) {
    std::vector<uint8_t> out;
    *ok = hex.size() % 2 == 0;
    for (size_t i = 0; *ok && i < hex.size(); i += 2) {
        auto nib = [ok](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            *ok = false;
            return 0;
        };
        out.push_back(uint8_t(nib(hex[i]) << 4 | nib(hex[i + 1])));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    Args args;
    std::string error;
    if (!ParseArgs(argc, argv, &args, &error))
        return Usage(error);
    const bool help = args.Has("--help") || args.Has("-h");
    if (args.positional.empty()) {
        if (help) {
            std::fputs(help::kText, stdout);
            return 0;
        }
        return Usage("no command given");
    }
    const std::string command = args.positional[0];
    if (help) {
        const char* text = CommandHelp(command);
        if (text != help::kText)
            std::fputs("Usage: veyractl ", stdout);
        std::fputs(text, stdout);
        return 0;
    }
    auto arg = [&](size_t i) {
        return i < args.positional.size() ? args.positional[i] : std::string();
    };

    if (command == "scan-start")
        return Send(args, command, app::MSG_SCAN_START, nullptr, 0);
    if (command == "scan-stop")
        return Send(args, command, app::MSG_SCAN_STOP, nullptr, 0);
    if (command == "tftp-start")
        return Send(args, command, app::MSG_TFTP_START, nullptr, 0);
    if (command == "scan-adapter" || command == "scan-bk") {
        if (arg(1).empty())
            return Usage(command + " needs an adapter, such as {eth0} or eth0");
        std::string text = veyractl::AdapterText(arg(1));
        if (text.size() > 255)
            return Usage("adapter name longer than 255 bytes");
        uint32_t code = command == "scan-bk" || args.Has("--background") ? app::MSG_SCAN_BK
                                                                         : app::MSG_SCAN_ADAPTER;
        // The text travels with its terminating zero, as the siblings send it.
        return Send(args, command, code, text.c_str(), text.size() + 1);
    }
    if (command == "ip-set" || command == "ip-set-net" || command == "specific-ip-set") {
        veyractl::AddressSet a;
        if (!AddressOptions(args, &a, &error))
            return Usage(error);
        if (command == "ip-set") {
            std::array<uint8_t, 6> source{};
            if (args.Has("--source-mac")) {
                auto m = veyractl::ParseMac(args.Get("--source-mac"));
                if (!m)
                    return Usage("--source-mac needs a MAC address");
                source = *m;
            }
            auto rec = veyractl::BuildIpSet(
                a, source, static_cast<uint32_t>(std::atol(args.Get("--rows", "0").c_str())));
            return Send(args, command, app::MSG_IP_SET, &rec, sizeof rec);
        }
        if (command == "ip-set-net") {
            auto rec = veyractl::BuildIpSetNet(a);
            return Send(args, command, app::MSG_IP_SET_NET, &rec, sizeof rec);
        }
        const std::string model = args.Get("--model");
        if (model.size() > 30)
            return Usage("--model is at most 30 characters");
        auto rec = veyractl::BuildSpecificSet(a, model);
        return Send(args, command, app::MSG_SPECIFIC_IP_SET, &rec, sizeof rec);
    }
    if (command == "addr-pair") {
        auto d = veyractl::ParseMac(args.Get("--dest"));
        auto f = veyractl::ParseMac(args.Get("--first"));
        auto s = veyractl::ParseMac(args.Get("--second"));
        if (!d || !f || !s)
            return Usage("addr-pair needs --dest, --first and --second MAC addresses");
        auto rec = veyractl::BuildAddrPair(
            *d, *f, *s,
            static_cast<uint32_t>(std::strtoul(args.Get("--word", "0").c_str(), nullptr, 0)));
        return Send(args, command, app::MSG_ADDR_PAIR, &rec, sizeof rec);
    }
    if (command == "fw-job") {
        uint32_t code = static_cast<uint32_t>(std::atol(args.Get("--code", "112").c_str()));
        if (app::FirmwareJobType(code) == 0)
            return Usage("--code must be 112, 115, 116, 117 or 129");
        std::ifstream in(args.Get("--job"));
        if (!in)
            return Usage("--job needs a readable JSON file");
        json job = json::parse(in, nullptr, false);
        if (job.is_discarded())
            return Usage("the job file is not valid JSON");
        auto rec = veyractl::BuildFwJob(job, &error);
        if (!rec)
            return Usage("job file: " + error);
        return Send(args, command, code, rec.get(), sizeof *rec);
    }
    if (command == "send") {
        const std::string codeText = arg(1);
        char* end = nullptr;
        unsigned long code = std::strtoul(codeText.c_str(), &end, 0);
        if (codeText.empty() || *end || code > 0xFFFFFFFFul)
            return Usage("send needs a numeric CODE");
        std::vector<uint8_t> payload;
        if (args.Has("--hex")) {
            bool ok = false;
            payload = ParseHex(args.Get("--hex"), &ok);
            if (!ok)
                return Usage("--hex needs an even number of hexadecimal digits");
        } else if (args.Has("--file")) {
            std::ifstream in(args.Get("--file"), std::ios::binary);
            if (!in)
                return Usage("cannot read " + args.Get("--file"));
            payload.assign(std::istreambuf_iterator<char>(in), {});
        }
        return Send(args, command, static_cast<uint32_t>(code), payload.data(), payload.size());
    }
    if (command == "exists") {
        bool exists = platform::CopyDataWindowExists(args.Get("--to", app::kMainWindowTitle));
        PrintJson(json{{"command", command},
                       {"to", args.Get("--to", app::kMainWindowTitle)},
                       {"exists", exists}});
        return exists ? 0 : kExitNoWindow;
    }
    if (command == "listen")
        return Listen(args);
    return Usage("unknown command \"" + command + "\"");
}
