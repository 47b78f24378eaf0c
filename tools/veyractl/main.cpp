// veyractl: the command-line sibling of veyra. It sends the copy-data
// commands a sibling application sends, and listens for reports as a named
// window, printing each as one JSON object per line.
#include "app/copydata_records.h"
#include "core/journal_chain.h"
#include "core/journal_files.h"
#include "core/journal_query.h"
#include "core/journal_record.h"
#include "core/journal_writer.h"
#include "devlink/device_protocol.h"
#include "devlink/device_report.h"
#include "platform/app_settings.h"
#include "platform/bus_folder.h"
#include "platform/copydata_bus.h"
#include "tools/veyractl/address_plan_commands.h"
#include "tools/veyractl/exit_codes.h"
#include "tools/veyractl/fw_update.h"
#include "tools/veyractl/job_images.h"
#include "tools/veyractl/listen_window.h"
#include "tools/veyractl/payloads.h"
#include "veyractl_help.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace kelmora;
using nlohmann::json;

using veyractl::kExitFailed;
using veyractl::kExitNoWindow;
using veyractl::kExitUsage;
using veyractl::ListenAs;

// The usage text and each command's help come from the manual page
// (packaging/man/veyractl.1.scd).
const char* CommandHelp(const std::string& command) {
    // The table ends at an entry with a null name. An unknown command gets the general text, and
    // main() recognises that case by comparing the returned pointer with help::kText.
    for (const help::CommandHelp* c = help::kCommands; c->name; ++c)
        if (command == c->name)
            return c->text;
    return help::kText;
}

// The split command line: positional[0] is the command and the rest are its operands. Options are
// not checked against the command, so one it does not use is ignored.
struct Args {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;  // "--name" -> value ("" for flags)
    bool Has(const std::string& name) const { return options.count(name) != 0; }
    std::string Get(const std::string& name, const std::string& def = "") const {
        auto it = options.find(name);
        return it == options.end() ? def : it->second;
    }
};

const std::vector<std::string> kFlags = {
    "--background",       "--help",   "-h", "--force", "--json", "--csv", "--dry-run", "--verify",
    "--allow-duplicates", "--offline"};

// Accepts "--to=X", "--to X" and bare flags in any position, before or after the command. A
// repeated option keeps its last value. A word with a single dash, other than -h, counts as
// positional.
bool ParseArgs(int argc, char** argv, Args* out, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--", 0) == 0 || a == "-h") {
            auto eq = a.find('=');
            if (eq != std::string::npos) {
                // The split is at the first '=', so "--file=a=b" stores "a=b" under "--file".
                out->options[a.substr(0, eq)] = a.substr(eq + 1);
            } else if (std::find(kFlags.begin(), kFlags.end(), a) != kFlags.end()) {
                out->options[a] = "";
            } else if (i + 1 < argc) {
                // The next word is taken whatever it looks like, so a value may itself begin with
                // a dash, as in "--count -1".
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

// Returns the usage exit code, so a caller can report the error and leave in one return statement.
int Usage(const std::string& error) {
    std::fprintf(stderr, "veyractl: %s\nTry \"veyractl --help\".\n", error.c_str());
    return kExitUsage;
}

// Where PrintJson and PrintTable write: standard output, until Listen points it at the --output
// file.
std::ostream* g_out = &std::cout;

// Device texts may hold bytes that are not valid UTF-8; the replace handler substitutes them where
// the default would throw. std::endl flushes, so a program reading the pipe gets each object at
// once.
void PrintJson(const json& j) {
    *g_out << j.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
}

std::string ReadSetting(const std::string& key, const std::string& def) {
    return platform::ReadAppSetting(key, def);
}

// Every command that asks veyra to change something is recorded, with what
// the bus said of the request (veyra records what it sent to the device).
void RecordRequest(core::JournalEvent event, const std::string& device, const json& details,
                   const char* status) {
    core::JournalEntry e;
    e.event = event;
    e.device = device;
    e.result = status;
    e.details = details;
    core::Record(std::move(e));
}

// Writes what is queued, and says once why the journal could not be written.
int FinishJournal(int status) {
    if (core::JournalWriter* journal = core::ProcessJournal()) {
        if (!journal->Flush())
            std::fprintf(stderr, "veyractl: the journal is not written yet (its disk is slow)\n");
        if (auto problem = journal->TakeProblem())
            std::fprintf(stderr, "veyractl: %s\n", problem->c_str());
    }
    return status;
}

const char* StatusWord(platform::SendStatus status) {
    switch (status) {
        case platform::SendStatus::kOk:
            return "ok";
        case platform::SendStatus::kNoWindow:
            return "no window";
        case platform::SendStatus::kTimeout:
            return "timeout";
        case platform::SendStatus::kFailed:
            return "failed";
        case platform::SendStatus::kForeign:
            return "foreign window";
        case platform::SendStatus::kNoBus:
            return "no bus";
    }
    return "failed";
}

struct Journaled {
    core::JournalEvent event;
    std::string device;
    json details;
};

int Send(const Args& args, const std::string& command, uint32_t code, const void* payload,
         size_t length, const std::optional<Journaled>& journaled = std::nullopt) {
    const std::string to = args.Get("--to", app::kMainWindowTitle);
    int timeout = std::atoi(args.Get("--timeout", "10000").c_str());
    auto r = platform::SendCopyData(to, code, static_cast<const uint8_t*>(payload), length, 0,
                                    timeout > 0 ? timeout : 10000);
    json j{{"command", command},
           {"code", code},
           {"to", to},
           {"length", length},
           {"status", StatusWord(r.status)}};
    if (r.status == platform::SendStatus::kOk)
        j["answer"] = r.answer;
    else if (r.status == platform::SendStatus::kForeign)
        j["error"] = platform::SendStatusText(r.status);
    else if (r.status == platform::SendStatus::kNoBus)
        j["error"] = platform::BusProblem(platform::WindowSocketFileName(to));
    PrintJson(j);
    if (journaled) {
        json details = journaled->details;
        details["code"] = code;
        details["to"] = to;
        RecordRequest(journaled->event, journaled->device, details, StatusWord(r.status));
    }
    if (r.status == platform::SendStatus::kOk)
        return 0;
    return r.status == platform::SendStatus::kNoWindow ? kExitNoWindow : kExitFailed;
}

// Checks --mac, then --ip, --mask and --gateway, and stops at the first bad one, which the error
// names. On false, *a may be partly filled, so callers use it only after true.
bool AddressOptions(const Args& args, veyractl::AddressSet* a, std::string* error) {
    auto mac = veyractl::ParseMac(args.Get("--mac"));
    if (!mac) {
        *error = "--mac needs a MAC address such as 00-1A-2B-3C-4D-5E";
        return false;
    }
    a->mac = *mac;
    // Pairing each option name with its destination lets the three addresses share one check and
    // one error text.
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

// Set by the signal handler and polled by the loops in Listen and FwUpdate. volatile sig_atomic_t
// is the kind of object the language lets a handler write; the loops do the actual cleanup by
// returning normally.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) {
    g_stop = 1;
}

// Prints each message sent to the title until a signal arrives, --count messages have come in or
// --seconds have passed. A count or duration of 0, the default, means no limit.
int Listen(const Args& args) {
    const std::string title = args.Get("--as");
    if (title.empty())
        return Usage("listen needs --as TITLE");
    const long count = std::atol(args.Get("--count", "0").c_str());
    const long seconds = std::atol(args.Get("--seconds", "0").c_str());
    // The handler captures this by reference, so it is declared before the server and is destroyed
    // after it. The same order keeps the output file open as long as the server can call
    // PrintJson.
    long received = 0;
    std::ofstream file;
    if (args.Has("--output")) {
        // Append mode keeps the lines of earlier runs.
        file.open(args.Get("--output"), std::ios::app);
        if (!file)
            return Usage("cannot write " + args.Get("--output"));
        g_out = &file;
    }
    auto server = ListenAs(
        title,
        [&](uint32_t sender, uint32_t code, const uint8_t* payload, size_t length) -> int64_t {
            PrintJson(veyractl::MessageToJson(code, sender, payload, length));
            ++received;
            return 0;
        });
    if (!server)
        return kExitFailed;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::fprintf(stderr, "veyractl: listening as \"%s\"\n", title.c_str());
    // With --seconds 0 this moment is already past, which is why the loop tests seconds > 0 before
    // comparing.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!g_stop && (count <= 0 || received < count)) {
        if (seconds > 0 && std::chrono::steady_clock::now() >= end)
            break;
        // Messages are handled inside this call. The signal, count and time checks run between
        // calls, so the argument is kept small to have them noticed soon.
        server->ServePending(200);
    }
    return 0;
}

// Turns "0aFF" into the bytes 10 and 255. Empty text is valid and gives no bytes; an odd length
// fails before any digit is read.
std::vector<uint8_t> ParseHex(const std::string& hex, bool* ok) {
    std::vector<uint8_t> out;
    *ok = hex.size() % 2 == 0;
    // A bad digit clears *ok and ends the loop, but its pair has still pushed one byte, so the
    // result means something only when *ok is true.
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
        // The first digit is the high half: "a5" gives 10 << 4 | 5, which is 165.
        out.push_back(uint8_t(nib(hex[i]) << 4 | nib(hex[i + 1])));
    }
    return out;
}

// Loads the --job file and builds the record from it. Null means failure with *error set, whether
// the file, its JSON syntax or its contents were at fault.
std::unique_ptr<app::FwJobRecord> ReadJob(const Args& args, std::string* error) {
    std::ifstream in(args.Get("--job"));
    if (!in) {
        *error = "--job needs a readable JSON file";
        return nullptr;
    }
    // The last argument turns parse exceptions off; a syntax error then gives a discarded value,
    // tested next.
    json job = json::parse(in, nullptr, false);
    if (job.is_discarded()) {
        *error = "the job file is not valid JSON";
        return nullptr;
    }
    auto rec = veyractl::BuildFwJob(job, error);
    if (!rec)
        *error = "job file: " + *error;
    return rec;
}

// Prints what the library says about every image; false when one is
// rejected and --force is not given.
bool ImagesAccepted(const Args& args, const app::FwJobRecord& job) {
    return veyractl::ImagesAccepted(veyractl::InspectJobImages(job), args.Has("--force"));
}

// fw-update's options; false with *error for a usage error.
bool FwUpdateOptionsFrom(const Args& args, uint32_t code, veyractl::FwUpdateOptions* o,
                         std::string* error) {
    o->as = args.Get("--as", devlink::kPalisandTitle);
    o->to = args.Get("--to", app::kMainWindowTitle);
    o->adapter = args.Get("--adapter");
    o->code = code;
    o->json = args.Has("--json");
    o->force = args.Has("--force");
    core::RolloutSettings& s = o->settings;
    auto policy = core::ParsePolicy(args.Get("--policy", "keep-rings-up"));
    if (!policy) {
        *error = "--policy must be keep-rings-up, fast or all-at-once";
        return false;
    }
    s.policy = *policy;
    auto number = [&](const char* name, double def, double* out) {
        const std::string text = args.Get(name);
        if (text.empty() && !args.Has(name)) {
            *out = def;
            return true;
        }
        char* end = nullptr;
        *out = std::strtod(text.c_str(), &end);
        return !text.empty() && *end == 0 && *out > 0 && *out < 1e7;
    };
    double atATime = 0;
    if (!number("--at-a-time", core::kDefaultAtATime, &atATime) || atATime != int(atATime) ||
        atATime > 256) {
        *error = "--at-a-time needs a whole number from 1 to 256";
        return false;
    }
    s.atATime = int(atATime);
    const std::string ringFailure = args.Get("--ring-failure", "stop");
    if (ringFailure != "stop" && ringFailure != "continue") {
        *error = "--ring-failure must be stop or continue";
        return false;
    }
    s.stopRingOnFailure = ringFailure == "stop";
    if (!number("--timeout", 60, &s.silenceLimitSec)) {
        *error = "--timeout needs a number of seconds above 0";
        return false;
    }
    if (!number("--return-limit", s.returnLimitSec, &s.returnLimitSec)) {
        *error = "--return-limit needs a number of seconds above 0";
        return false;
    }
    return true;
}
int RunJournal(const Args& args) {
    const std::string path = core::JournalPath();
    std::string error;
    const std::vector<core::JournalFileText> files = core::ReadJournalFiles(path, &error);
    if (!error.empty())
        std::fprintf(stderr, "veyractl: %s\n", error.c_str());
    if (args.Has("--verify")) {
        const int keep = std::atoi(ReadSetting("JournalKeepFiles", "8").c_str());
        std::optional<std::string> head;
        if (args.Has("--head"))
            head = args.Get("--head");
        const core::ChainCheck check = core::VerifyJournal(files, size_t(std::max(keep, 1)), head);
        json breaks = json::array();
        for (const core::ChainBreak& b : check.breaks) {
            std::fprintf(stderr, "veyractl: %s:%zu: %s\n", b.file.c_str(), b.line, b.what.c_str());
            breaks.push_back({{"file", b.file}, {"line", b.line}, {"what", b.what}});
        }
        PrintJson({{"command", "journal --verify"},
                   {"journal", path},
                   {"result", check.Ok() ? "ok" : "broken"},
                   {"records", check.records},
                   {"first_seq", check.firstSeq},
                   {"last_seq", check.lastSeq},
                   {"head", check.head},
                   {"breaks", breaks}});
        return check.Ok() ? 0 : 1;
    }
    core::JournalFilter filter;
    if (args.Has("--since")) {
        double since = 0;
        if (!core::ParseTimeText(args.Get("--since"), &since))
            return Usage(
                "--since needs a time such as 2027-01-02, \"2027-01-02 14:30\" or "
                "2027-01-02T14:30:00Z");
        filter.since = since;
    }
    if (args.Has("--device")) {
        filter.device = core::NormalMac(args.Get("--device"));
        if (filter.device.empty())
            return Usage("--device needs a MAC address such as 02-4B-4D-00-00-01");
    }
    if (args.Has("--category")) {
        filter.category = core::ParseCategory(args.Get("--category"));
        if (!filter.category)
            return Usage("--category must be change, device, access or error");
    }
    filter.text = args.Get("--text");
    for (const json& record : core::ReadJournalRecords(files, filter)) {
        if (args.Has("--json"))
            PrintJson(record);
        else
            *g_out << core::JournalRecordText(record) << "\n";
    }
    g_out->flush();
    return 0;
}

int RunCommand(const Args& args, const std::string& command,
               const std::function<std::string(size_t)>& arg);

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
    if (command == "journal")
        return RunJournal(args);
    core::InstallProcessJournal(
        std::make_unique<core::JournalWriter>(core::JournalSettingsFor("veyractl", ReadSetting)));
    return FinishJournal(RunCommand(args, command, arg));
}

namespace {

int RunCommand(const Args& args, const std::string& command,
               const std::function<std::string(size_t)>& arg) {
    std::string error;

    if (command == "scan-start")
        return Send(args, command, app::MSG_SCAN_START, nullptr, 0);
    if (command == "scan-stop")
        return Send(args, command, app::MSG_SCAN_STOP, nullptr, 0);
    if (command == "tftp-start")
        return Send(args, command, app::MSG_TFTP_START, nullptr, 0,
                    Journaled{core::JournalEvent::kTftpStart, "", json::object()});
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
        const Journaled ipSet{core::JournalEvent::kIpSet,
                              core::NormalMac(args.Get("--mac")),
                              {{"ip", args.Get("--ip")},
                               {"mask", args.Get("--mask")},
                               {"gateway", args.Get("--gateway")},
                               {"model", args.Get("--model")}}};
        if (command == "ip-set") {
            // The request frame goes out from this address: without it the
            // device would see 00-00-00-00-00-00 as the sender.
            auto source = veyractl::ParseMac(args.Get("--source-mac"));
            if (!source)
                return Usage("ip-set needs --source-mac, the PC adapter's MAC address");
            auto rec = veyractl::BuildIpSet(
                a, *source, static_cast<uint32_t>(std::atol(args.Get("--rows", "0").c_str())));
            return Send(args, command, app::MSG_IP_SET, &rec, sizeof rec, ipSet);
        }
        if (command == "ip-set-net") {
            auto rec = veyractl::BuildIpSetNet(a);
            return Send(args, command, app::MSG_IP_SET_NET, &rec, sizeof rec, ipSet);
        }
        const std::string model = args.Get("--model");
        if (model.size() > 30)
            return Usage("--model is at most 30 characters");
        auto rec = veyractl::BuildSpecificSet(a, model);
        return Send(args, command, app::MSG_SPECIFIC_IP_SET, &rec, sizeof rec, ipSet);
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
        return Send(args, command, app::MSG_ADDR_PAIR, &rec, sizeof rec,
                    Journaled{core::JournalEvent::kAddrPair,
                              core::NormalMac(args.Get("--dest")),
                              {{"first", core::NormalMac(args.Get("--first"))},
                               {"second", core::NormalMac(args.Get("--second"))}}});
    }
    if (command == "fw-job" || command == "fw-update") {
        uint32_t code = static_cast<uint32_t>(std::atol(args.Get("--code", "112").c_str()));
        if (app::FirmwareJobType(code) == 0)
            return Usage("--code must be 112, 115, 116, 117 or 129");
        auto rec = ReadJob(args, &error);
        if (!rec)
            return Usage(error);
        if (command == "fw-update") {
            if (rec->targetCount == 0)
                return Usage("the job names no target device");
            veyractl::FwUpdateOptions options;
            if (!FwUpdateOptionsFrom(args, code, &options, &error))
                return Usage(error);
            return veyractl::RunFwUpdate(options, *rec);
        }
        if (!ImagesAccepted(args, *rec))
            return kExitFailed;
        json targets = json::array(), files = json::array();
        for (uint32_t i = 0; i < rec->targetCount && i < devlink::kFwJobSlots; ++i)
            targets.push_back(devlink::MacText(rec->targets[i]));
        for (uint32_t i = 0; i < rec->itemCount && i < devlink::kFwJobSlots; ++i)
            files.push_back(devlink::ReportSlotText(rec->items[i].fileName));
        return Send(args, command, code, rec.get(), sizeof *rec,
                    Journaled{core::JournalEvent::kFirmwareSent,
                              "",
                              {{"targets", targets},
                               {"files", files},
                               {"directory", devlink::ReportSlotText(rec->items[0].directory)}}});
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
        return Send(args, command, static_cast<uint32_t>(code), payload.data(), payload.size(),
                    Journaled{core::JournalEvent::kRawSend, "", {{"length", payload.size()}}});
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
    if (command == "devices" || command == "plan" || command == "report") {
        veyractl::SiblingOptions sibling;
        sibling.as = args.Get("--as", devlink::kPalisandTitle);
        sibling.to = args.Get("--to", app::kMainWindowTitle);
        sibling.adapter = args.Get("--adapter");
        sibling.timeoutSec = std::atof(args.Get("--timeout", "30").c_str());
        if (!(sibling.timeoutSec > 0))
            return Usage("--timeout needs a number of seconds above 0");
        if (command == "devices") {
            if (args.Has("--json") && args.Has("--csv"))
                return Usage("devices takes --json or --csv, not both");
            return veyractl::RunDevices(sibling, args.Has("--json") ? veyractl::TableFormat::kJson
                                                 : args.Has("--csv")
                                                     ? veyractl::TableFormat::kCsv
                                                     : veyractl::TableFormat::kText);
        }
        if (command == "report") {
            veyractl::ReportOptions report;
            report.out = args.Get("--out");
            if (report.out.empty())
                return Usage("report needs --out FILE.html");
            report.site = args.Get("--site");
            report.offline = args.Has("--offline");
            report.keepFiles = std::atoi(ReadSetting("JournalKeepFiles", "8").c_str());
            if (args.Has("--since") && !core::ParseTimeText(args.Get("--since"), &report.sinceWall))
                return Usage("--since needs a time such as 2027-01-02 or \"2027-01-02 14:30\"");
            return veyractl::RunReport(sibling, report);
        }
        if (arg(1) != "apply" || arg(2).empty())
            return Usage("plan needs \"apply PLAN.csv\"");
        veyractl::PlanApplyOptions plan;
        plan.planPath = arg(2);
        plan.dryRun = args.Has("--dry-run");
        plan.allowDuplicates = args.Has("--allow-duplicates");
        plan.json = args.Has("--json");
        return veyractl::RunPlanApply(sibling, plan);
    }
    return Usage("unknown command \"" + command + "\"");
}

}  // namespace
