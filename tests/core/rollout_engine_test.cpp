// The rollout engine against a small model plant: rings whose members cut
// each other off while they reboot, devices that download, write, reboot and
// come back. The plant answers only from devices that a path connects to the
// PC, so a schedule that splits a ring shows up as cut-off downloads.
#include "core/rollout_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using kelmora::core::RolloutDeviceFacts;
using kelmora::core::RolloutEngine;
using kelmora::core::RolloutJob;
using kelmora::core::RolloutPolicy;
using kelmora::core::RolloutSettings;
using kelmora::core::RolloutState;
using kelmora::core::RolloutTarget;
using kelmora::core::RolloutTransfer;

constexpr const char* kOld = "3.1.4";
constexpr const char* kNew = "3.2.0.0";  // as the inspection library gives it
constexpr const char* kFile = "KM-R8.bin";

std::string Mac(int n) {
    char text[32];
    std::snprintf(text, sizeof text, "02-4B-4D-00-%02X-%02X", n / 256, n % 256);
    return text;
}

// One simulated switch.
struct Device {
    std::string mac, ip;
    int ring = 0, order = 0;  // ring 0: outside rings, cabled to the PC directly
    bool master = false;
    std::string version = kOld;
    double downloadSec = 2;
    // Behaviour.
    bool takesJob = true;
    std::string comesBackWith = "3.2.0";
    bool neverReturns = false;
    // Progress of a job.
    double jobAt = -1;
    enum class Phase { Idle, Downloading, Writing, Rebooting, Ready, Failed } phase = Phase::Idle;
    double phaseEnd = 0;
    double downloaded = 0;  // seconds of downloading done
    bool cutWhileDownloading = false;
};

class Plant {
  public:
    static constexpr double kWriteSec = 2, kRebootSec = 4, kStep = 0.25;

    // rings: members per ring; apart: devices outside rings.
    Plant(std::vector<int> rings, int apart) {
        int n = 1;
        for (size_t r = 0; r < rings.size(); ++r)
            for (int o = 1; o <= rings[r]; ++o)
                Add(n++, int(r) + 1, o);
        for (int i = 0; i < apart; ++i)
            Add(n++, 0, 0);
    }
    void Add(int n, int ring, int order) {
        Device d;
        d.mac = Mac(n);
        d.ip = "10.9.0." + std::to_string(10 + n);
        d.ring = ring;
        d.order = order;
        d.master = ring != 0 && order == 1;
        // Downloads take different times, as they do on a shared link.
        d.downloadSec = 1.5 + 1.5 * double(n % 4);
        devices.push_back(d);
    }
    Device& At(const std::string& mac) {
        for (Device& d : devices)
            if (d.mac == mac)
                return d;
        ADD_FAILURE() << "no device " << mac;
        return devices.front();
    }
    std::vector<RolloutTarget> Targets() const {
        std::vector<RolloutTarget> t;
        for (const Device& d : devices)
            t.push_back({d.mac, kNew});
        return t;
    }

    bool Out(const Device& d) const { return d.phase == Device::Phase::Rebooting; }
    // Whether a path of devices that are not out joins d to the PC. A ring
    // reaches the PC through its master; devices outside rings directly.
    bool Reachable(const Device& d) const {
        if (Out(d))
            return false;
        if (d.ring == 0 || d.master)
            return true;
        std::vector<const Device*> ring;
        for (const Device& m : devices)
            if (m.ring == d.ring)
                ring.push_back(&m);
        std::sort(ring.begin(), ring.end(),
                  [](const Device* a, const Device* b) { return a->order < b->order; });
        const Device* master = nullptr;
        size_t at = 0;
        for (size_t i = 0; i < ring.size(); ++i) {
            if (ring[i]->master)
                master = ring[i];
            if (ring[i] == &d)
                at = i;
        }
        if (!master || Out(*master))
            return false;
        // Either way round the ring to the master (order 1, index 0).
        bool down = true;
        for (size_t i = 1; i < at; ++i)
            down = down && !Out(*ring[i]);
        bool up = true;
        for (size_t i = at + 1; i < ring.size(); ++i)
            up = up && !Out(*ring[i]);
        return down || up;
    }
    size_t OutInRing(int ring) const {
        size_t n = 0;
        for (const Device& d : devices)
            n += d.ring == ring && Out(d) ? 1 : 0;
        return n;
    }

    std::vector<RolloutDeviceFacts> Facts(double now) const {
        std::vector<RolloutDeviceFacts> out;
        std::map<int, bool> closed;
        for (const Device& d : devices)
            if (d.ring != 0)
                closed[d.ring] = closed.count(d.ring) ? closed[d.ring] && !Out(d) : !Out(d);
        for (const Device& d : devices) {
            if (!Reachable(d))
                continue;
            RolloutDeviceFacts f;
            f.mac = d.mac;
            f.ip = d.ip;
            f.model = "KM-R8";
            f.version = d.version;
            f.location = "Hall " + std::to_string(d.ring);
            if (d.ring != 0) {
                f.ringRole = d.master ? 1 : 2;
                f.ringNo = d.ring;
                f.ringOrder = d.order;
                f.portALink = !NeighbourOut(d, -1);
                f.portBLink = !NeighbourOut(d, +1);
                f.portABlocking = d.master && closed[d.ring];
            }
            f.heardSec = now;
            out.push_back(f);
        }
        if (spoil)
            spoil(out);
        return out;
    }
    bool NeighbourOut(const Device& d, int side) const {
        int size = 0;
        for (const Device& m : devices)
            size += m.ring == d.ring ? 1 : 0;
        const int want = (d.order - 1 + side + size) % size + 1;
        for (const Device& m : devices)
            if (m.ring == d.ring && m.order == want)
                return Out(m);
        return false;
    }

    // The PC's own link is down in [cutFrom, cutTo): nothing crosses it. The
    // caller learns of the drop `cutToldAfter` late, as a follower does.
    bool LinkUp(double now) const { return now < cutFrom || now >= cutTo; }
    void TellLink(RolloutEngine& engine, double now) {
        if (!LinkUp(now) && now >= cutFrom + cutToldAfter)
            engine.OnLink({true, cutFrom}, now);
        else if (LinkUp(now))
            engine.OnLink({}, now);
    }

    // Moves every device on by one step; feeds the engine what the PC hears.
    void Step(RolloutEngine& engine, double now) {
        TellLink(engine, now);
        const bool up = LinkUp(now);
        for (Device& d : devices) {
            using P = Device::Phase;
            switch (d.phase) {
                case P::Downloading:
                    if (!up)
                        break;  // the transfer waits for the link, as TFTP resends do
                    if (!Reachable(d)) {
                        d.cutWhileDownloading = true;
                        ++cutOffDownloads;
                        d.phase = P::Failed;
                        Publish(engine, d, now, true, false, "timed out at block 3 of 8");
                        break;
                    }
                    d.downloaded += kStep;
                    if (d.downloaded >= d.downloadSec) {
                        Publish(engine, d, now, true, true, "");
                        d.phase = P::Writing;
                        d.phaseEnd = now + kWriteSec;
                    } else {
                        Publish(engine, d, now, false, false, "");
                    }
                    break;
                case P::Writing:
                    if (now >= d.phaseEnd) {
                        d.phase = P::Rebooting;
                        d.phaseEnd = now + kRebootSec;
                    }
                    break;
                case P::Rebooting:
                    if (now >= d.phaseEnd && !d.neverReturns) {
                        d.phase = P::Ready;
                        d.version = d.comesBackWith;
                    }
                    break;
                default:
                    break;
            }
        }
        for (int ring = 1; ring <= 8; ++ring)
            if (OutInRing(ring) > 1)
                splitSteps++;
        if (up) {
            for (const Device& d : devices)
                if (Reachable(d) && d.jobAt >= 0)
                    engine.OnStatus(d.mac, StatusOf(d), now);
            engine.OnFacts(Facts(now), now);
        }
        engine.Tick(now);
        for (const auto& group : engine.TakeDispatches())
            Dispatch(group, now);
    }
    static std::string StatusOf(const Device& d) {
        using P = Device::Phase;
        switch (d.phase) {
            case P::Downloading:
                return "Downloading";
            case P::Writing:
                return "Writing";
            case P::Rebooting:
                return "Rebooting";
            case P::Ready:
                return "Ready OK";
            case P::Failed:
                return "Downloading Fail";
            case P::Idle:
                return "Ready";
        }
        return "Ready";
    }
    void Publish(RolloutEngine& engine, const Device& d, double now, bool ended, bool complete,
                 const std::string& reason) {
        RolloutTransfer t;
        t.seq = ++seq;
        t.client = d.ip;
        t.file = kFile;
        t.ended = ended;
        t.complete = complete;
        t.total = 4 << 20;
        t.bytes = complete ? t.total : uint64_t(double(t.total) * d.downloaded / d.downloadSec);
        t.reason = reason;
        t.atSec = now;
        engine.OnTransfer(t, now);
    }
    void Dispatch(const std::vector<std::string>& group, double now) {
        ++jobs;
        for (const std::string& mac : group) {
            auto it = std::find_if(devices.begin(), devices.end(),
                                   [&](const Device& d) { return d.mac == mac; });
            if (it == devices.end())
                continue;  // no such device
            Device& d = *it;
            // The frame leaves a moment after the answers that let it go.
            if (!Reachable(d) || !LinkUp(now + kStep / 2))
                continue;  // the job frame does not reach it
            d.jobAt = now;
            if (!d.takesJob)
                continue;
            d.phase = Device::Phase::Downloading;
            d.downloaded = 0;
        }
    }

    // Runs until the engine finishes, at most `limitSec`.
    double Run(RolloutEngine& engine, double limitSec = 2000) {
        for (const auto& group : engine.TakeDispatches())
            Dispatch(group, 0);
        double now = 0;
        while (!engine.Finished() && now < limitSec) {
            now += kStep;
            Step(engine, now);
        }
        return now;
    }

    std::vector<Device> devices;
    // Changes what the scan shows (a link that stays down).
    std::function<void(std::vector<RolloutDeviceFacts>&)> spoil;
    double cutFrom = -1, cutTo = -1, cutToldAfter = 0.5;
    uint64_t seq = 0;
    int cutOffDownloads = 0;
    int splitSteps = 0;
    int jobs = 0;
};

RolloutSettings With(RolloutPolicy policy, int atATime = 2) {
    RolloutSettings s;
    s.policy = policy;
    s.atATime = atATime;
    return s;
}

RolloutJob Job() {
    return {{kFile}, {4 << 20}};
}

// Each policy on two rings and three switches outside rings: what the plant
// saw (cut-off downloads, split rings) and what the engine says.
TEST(RolloutEngine, PoliciesOnTwoRings) {
    struct Case {
        RolloutPolicy policy;
        bool allDone;
        bool cutOffs;  // some download was cut off
        bool splits;   // some ring had two members out at once
    } cases[] = {
        {RolloutPolicy::KeepRingsUp, true, false, false},
        {RolloutPolicy::Fast, true, false, true},
        {RolloutPolicy::AllAtOnce, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kelmora::core::PolicyName(c.policy));
        Plant plant({5, 4}, 3);
        RolloutEngine engine(plant.Targets(), Job(), With(c.policy), plant.Facts(0), 0);
        plant.Run(engine);
        EXPECT_TRUE(engine.Finished());
        EXPECT_EQ(engine.Succeeded(), c.allDone);
        EXPECT_EQ(plant.cutOffDownloads > 0, c.cutOffs);
        EXPECT_EQ(plant.splitSteps > 0, c.splits);
        if (c.allDone) {
            for (const auto& row : engine.Rows()) {
                EXPECT_EQ(row.state, RolloutState::Done) << row.mac << ": " << row.reason;
                EXPECT_EQ(row.versionAfter, "3.2.0");
                EXPECT_EQ(row.bytesServed, row.bytesTotal);
            }
        } else {
            // Every cut-off download is a failure with its reason in words.
            for (const Device& d : plant.devices) {
                if (!d.cutWhileDownloading)
                    continue;
                const auto& rows = engine.Rows();
                auto it = std::find_if(rows.begin(), rows.end(),
                                       [&](const auto& r) { return r.mac == d.mac; });
                ASSERT_NE(it, rows.end());
                EXPECT_EQ(it->state, RolloutState::Failed);
                EXPECT_NE(it->reason.find("Downloading Fail"), std::string::npos) << it->reason;
                EXPECT_NE(it->reason.find("timed out at block 3 of 8"), std::string::npos);
            }
        }
    }
}

// Re-flashing the version a ring already runs: its answers show no change,
// so only the Ready after the reboot lets the next member go.
TEST(RolloutEngine, SameVersionWaitsForTheReboot) {
    Plant plant({3}, 0);
    for (Device& d : plant.devices)
        d.version = "3.2.0";
    RolloutEngine engine(plant.Targets(), Job(), With(RolloutPolicy::KeepRingsUp), plant.Facts(0),
                         0);
    plant.Run(engine);
    EXPECT_TRUE(engine.Succeeded());
    EXPECT_EQ(plant.splitSteps, 0);
}

// The first turn of each policy: who gets the job at the start.
TEST(RolloutEngine, FirstDispatch) {
    struct Case {
        RolloutPolicy policy;
        int atATime;
        std::set<std::string> first;
    } cases[] = {
        // One member per ring (ring order), two outside rings.
        {RolloutPolicy::KeepRingsUp, 2, {Mac(1), Mac(6), Mac(10), Mac(11)}},
        // Fast starts beside the master and leaves it for last.
        {RolloutPolicy::Fast, 1, {Mac(2), Mac(7), Mac(10)}},
        {RolloutPolicy::AllAtOnce, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kelmora::core::PolicyName(c.policy));
        Plant plant({5, 4}, 3);
        RolloutEngine engine(plant.Targets(), Job(), With(c.policy, c.atATime), plant.Facts(0), 0);
        auto groups = engine.TakeDispatches();
        ASSERT_EQ(groups.size(), 1u) << "one job frame for everyone who starts together";
        std::set<std::string> got(groups[0].begin(), groups[0].end());
        if (c.policy == RolloutPolicy::AllAtOnce)
            EXPECT_EQ(got.size(), plant.devices.size());
        else
            EXPECT_EQ(got, c.first);
        EXPECT_TRUE(engine.TakeDispatches().empty()) << "a group is handed out once";
    }
}

TEST(RolloutEngine, FastGoesRoundTheRingWithTheMasterLast) {
    Plant plant({5}, 0);
    RolloutEngine engine(plant.Targets(), Job(), With(RolloutPolicy::Fast), plant.Facts(0), 0);
    std::vector<std::string> order;
    for (const auto& g : engine.TakeDispatches())
        order.insert(order.end(), g.begin(), g.end());
    plant.Dispatch(order, 0);
    for (double now = Plant::kStep; !engine.Finished() && now < 500; now += Plant::kStep) {
        plant.Step(engine, now);
        for (const Device& d : plant.devices)
            if (d.jobAt >= 0 && std::find(order.begin(), order.end(), d.mac) == order.end())
                order.push_back(d.mac);
    }
    EXPECT_EQ(order, (std::vector<std::string>{Mac(2), Mac(3), Mac(4), Mac(5), Mac(1)}));
    EXPECT_TRUE(engine.Succeeded());
}

// A report from the network is a claim: Ready OK without the whole job
// served to the device's address is never done.
TEST(RolloutEngine, ForgedReadyIsNotVerified) {
    Plant plant({}, 2);
    plant.devices[0].takesJob = false;  // a host answers for it; it fetches nothing
    std::vector<RolloutTarget> targets = plant.Targets();
    targets.push_back({"02-00-00-00-00-99", kNew});  // not in the scan at all
    RolloutEngine engine(targets, Job(), With(RolloutPolicy::KeepRingsUp, 4), plant.Facts(0), 0);
    plant.Dispatch(engine.TakeDispatches().at(0), 0);
    for (double now = Plant::kStep; now < 300 && !engine.Finished(); now += Plant::kStep) {
        plant.Step(engine, now);
        engine.OnStatus(plant.devices[0].mac, "Ready OK", now);
        engine.OnStatus("02-00-00-00-00-99", "Ready OK", now);
    }
    ASSERT_TRUE(engine.Finished());
    EXPECT_FALSE(engine.Succeeded());
    const auto& rows = engine.Rows();
    EXPECT_EQ(rows[0].state, RolloutState::NotVerified);
    EXPECT_NE(rows[0].reason.find("has not served KM-R8.bin whole to 10.9.0.11"), std::string::npos)
        << rows[0].reason;
    EXPECT_EQ(rows[1].state, RolloutState::Done);
    EXPECT_EQ(rows[2].state, RolloutState::NotVerified);
    EXPECT_NE(rows[2].reason.find("not in the scan"), std::string::npos) << rows[2].reason;
}

// A completed transfer to another address proves nothing for this device.
TEST(RolloutEngine, TransferToAnotherAddressDoesNotCount) {
    Plant plant({}, 1);
    RolloutEngine engine(plant.Targets(), Job(), With(RolloutPolicy::KeepRingsUp), plant.Facts(0),
                         0);
    engine.TakeDispatches();
    RolloutTransfer t;
    t.seq = 1;
    t.client = "10.9.0.200";
    t.file = kFile;
    t.ended = t.complete = true;
    t.total = t.bytes = 4 << 20;
    t.atSec = 1;
    engine.OnTransfer(t, 1);
    engine.OnStatus(Mac(1), "Downloading", 1);
    engine.OnStatus(Mac(1), "Ready OK", 9);
    EXPECT_EQ(engine.Rows()[0].state, RolloutState::NotVerified);
    EXPECT_EQ(engine.Rows()[0].bytesServed, 0u);
}

// A device says Downloading Fail the moment the server's error reaches it,
// while the server's record of why the transfer ended comes with the next
// facts: the failure waits a few seconds for it, so that the job does not
// end with the device's word alone when the server had a reason.
TEST(RolloutEngine, AFailureWaitsForTheServersReason) {
    const struct {
        const char* name;
        double recordAt;  // < 0: no record comes
        const char* reason;
    } cases[] = {
        {"the record half a second later", 10.5,
         "the device reported Downloading Fail (the server: KM-R8.bin: timed out at block 812 of "
         "8192)"},
        {"no record", -1, "the device reported Downloading Fail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Plant plant({}, 1);
        RolloutEngine engine(plant.Targets(), Job(), With(RolloutPolicy::KeepRingsUp),
                             plant.Facts(0), 0);
        engine.TakeDispatches();
        engine.OnStatus(Mac(1), "Downloading", 1);
        engine.OnStatus(Mac(1), "Downloading Fail", 10);
        EXPECT_EQ(engine.Rows()[0].state, RolloutState::Failed);
        EXPECT_FALSE(engine.Finished());
        if (c.recordAt > 0) {
            RolloutTransfer t;
            t.seq = 1;
            t.client = plant.devices[0].ip;
            t.file = kFile;
            t.ended = true;
            t.total = 4 << 20;
            t.bytes = 811 * 512;
            t.reason = "timed out at block 812 of 8192";
            t.atSec = 10.1;
            engine.OnTransfer(t, c.recordAt);
        } else {
            engine.Tick(12);
            EXPECT_FALSE(engine.Finished());
            engine.Tick(13.5);
        }
        EXPECT_TRUE(engine.Finished());
        EXPECT_EQ(engine.Rows()[0].state, RolloutState::Failed);
        EXPECT_EQ(engine.Rows()[0].reason, c.reason);
    }
}

// A device that reboots at once says Ready OK right after a scan answer with
// its old version, and the answer's age, which includes the facts' way to
// the engine, can make it look heard after the Ready: such an answer is no
// verdict yet. A later one tells, either way.
TEST(RolloutEngine, AnOldVersionRightAfterTheReadyIsNoVerdictYet) {
    const struct {
        const char* name;
        std::string later;  // the version of an answer 2 s after the Ready
        RolloutState state;
    } cases[] = {
        {"the new version next", "3.2.0", RolloutState::Done},
        {"still the old one", kOld, RolloutState::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Plant plant({}, 1);
        RolloutEngine engine(plant.Targets(), Job(), With(RolloutPolicy::KeepRingsUp),
                             plant.Facts(0), 0);
        engine.TakeDispatches();
        engine.OnStatus(Mac(1), "Downloading", 1);
        plant.devices[0].downloaded = plant.devices[0].downloadSec;
        plant.Publish(engine, plant.devices[0], 9, true, true, "");
        engine.OnStatus(Mac(1), "Ready OK", 10);
        auto facts = plant.Facts(10.05);  // sent before the Ready, heard as after it
        engine.OnFacts(facts, 10.1);
        EXPECT_EQ(engine.Rows()[0].state, RolloutState::Returning) << engine.Rows()[0].reason;
        facts[0].version = c.later;
        facts[0].heardSec = 12;
        engine.OnFacts(facts, 12);
        EXPECT_EQ(engine.Rows()[0].state, c.state) << engine.Rows()[0].reason;
    }
}

// How a device that took the job ends, and with which reason.
TEST(RolloutEngine, OutcomesAndReasons) {
    struct Case {
        const char* name;
        void (*setup)(Device&);
        RolloutState state;
        const char* reason;
    } cases[] = {
        {"wrong version", [](Device& d) { d.comesBackWith = "3.1.4"; }, RolloutState::Failed,
         "came back with version 3.1.4"},
        {"never back", [](Device& d) { d.neverReturns = true; }, RolloutState::Failed,
         "did not come back within 240 s"},
        {"never takes the job", [](Device& d) { d.takesJob = false; }, RolloutState::Failed,
         "did not take the job: it still said Ready"},
        {"fine", [](Device&) {}, RolloutState::Done, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plant plant({}, 1);
        c.setup(plant.devices[0]);
        RolloutEngine engine(plant.Targets(), Job(), With(RolloutPolicy::KeepRingsUp),
                             plant.Facts(0), 0);
        plant.Run(engine, 600);
        ASSERT_TRUE(engine.Finished());
        EXPECT_EQ(engine.Rows()[0].state, c.state);
        EXPECT_NE(engine.Rows()[0].reason.find(c.reason), std::string::npos)
            << engine.Rows()[0].reason;
    }
}

// Keep rings up: a ring that does not report closed after a member came back
// stops there, and says why; the other ring goes on.
TEST(RolloutEngine, RingThatDoesNotCloseStops) {
    Plant plant({3, 3}, 0);
    RolloutEngine engine(plant.Targets(), Job(), With(RolloutPolicy::KeepRingsUp), plant.Facts(0),
                         0);
    plant.Dispatch(engine.TakeDispatches().at(0), 0);
    // Ring 1's last link stays down once its first member is back.
    plant.spoil = [&plant](std::vector<RolloutDeviceFacts>& facts) {
        if (plant.At(Mac(1)).phase != Device::Phase::Ready)
            return;
        for (auto& f : facts)
            if (f.ringNo == 1 && f.ringOrder == 3)
                f.portBLink = false;
    };
    for (double now = Plant::kStep; now < 400 && !engine.Finished(); now += Plant::kStep)
        plant.Step(engine, now);
    ASSERT_TRUE(engine.Finished());
    const auto& rows = engine.Rows();
    EXPECT_EQ(rows[0].state, RolloutState::Done);
    for (int i : {1, 2}) {
        EXPECT_EQ(rows[size_t(i)].state, RolloutState::Skipped);
        EXPECT_NE(rows[size_t(i)].reason.find("ring 1 did not report closed within 60 s"),
                  std::string::npos)
            << rows[size_t(i)].reason;
    }
    for (int i : {3, 4, 5})
        EXPECT_EQ(rows[size_t(i)].state, RolloutState::Done);
}

// On a failure the ring stops (default) or goes on; other rings go on either way.
TEST(RolloutEngine, FailureStopsItsRingOrGoesOn) {
    for (bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stop" : "go on");
        Plant plant({3, 2}, 0);
        plant.At(Mac(2)).comesBackWith = "9.9.9";
        RolloutSettings s = With(RolloutPolicy::KeepRingsUp);
        s.stopRingOnFailure = stop;
        RolloutEngine engine(plant.Targets(), Job(), s, plant.Facts(0), 0);
        plant.Run(engine);
        const auto& rows = engine.Rows();
        EXPECT_EQ(rows[1].state, RolloutState::Failed);
        EXPECT_EQ(rows[2].state, stop ? RolloutState::Skipped : RolloutState::Done);
        if (stop) {
            EXPECT_NE(rows[2].reason.find("ring 1 stopped after " + Mac(2) + " failed"),
                      std::string::npos)
                << rows[2].reason;
        }
        EXPECT_EQ(rows[3].state, RolloutState::Done);
        EXPECT_EQ(rows[4].state, RolloutState::Done);
    }
}

// A ring that is already open does not start: taking a member out would split it.
TEST(RolloutEngine, BrokenRingDoesNotStart) {
    Plant plant({3}, 1);
    auto facts = plant.Facts(0);
    for (auto& f : facts)
        if (f.ringOrder == 2)
            f.portALink = false;
    RolloutEngine engine(plant.Targets(), Job(), With(RolloutPolicy::KeepRingsUp), facts, 0);
    auto groups = engine.TakeDispatches();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0], std::vector<std::string>{Mac(4)});  // only the one outside rings
    EXPECT_TRUE(engine.WantsScan());
}

// Retry: the rows of the failed devices start afresh, so answers from before
// the retry are not taken as its outcome, and they are followed to the end.
TEST(RolloutEngine, RetryFollowsTheRetriedDevices) {
    Plant plant({}, 3);
    plant.devices[1].comesBackWith = "3.1.4";
    RolloutEngine first(plant.Targets(), Job(), With(RolloutPolicy::KeepRingsUp, 3), plant.Facts(0),
                        0);
    const double end = plant.Run(first);
    ASSERT_EQ(first.Rows()[1].state, RolloutState::Failed);
    auto retry = first.RetryTargets();
    ASSERT_EQ(retry.size(), 1u);
    EXPECT_EQ(retry[0].mac, Mac(2));

    plant.devices[1].comesBackWith = "3.2.0";
    plant.devices[1].phase = Device::Phase::Failed;  // still says Downloading Fail
    RolloutEngine again(retry, Job(), With(RolloutPolicy::KeepRingsUp, 3), plant.Facts(end), end);
    auto groups = again.TakeDispatches();
    ASSERT_EQ(groups.size(), 1u);
    // The old Fail arrives before the device has taken the new job.
    again.OnStatus(Mac(2), "Downloading Fail", end + 0.5);
    EXPECT_EQ(again.Rows()[0].state, RolloutState::Sent);
    plant.Dispatch(groups[0], end + 1);
    for (double now = end + 1; now < end + 300 && !again.Finished(); now += Plant::kStep)
        plant.Step(again, now);
    EXPECT_TRUE(again.Succeeded()) << again.Rows()[0].reason;
}

TEST(RolloutEngine, SecondsLeftOnceSomethingEnded) {
    Plant plant({4}, 0);
    RolloutEngine engine(plant.Targets(), Job(), With(RolloutPolicy::KeepRingsUp), plant.Facts(0),
                         0);
    EXPECT_FALSE(engine.SecondsLeft(0).has_value());
    plant.Dispatch(engine.TakeDispatches().at(0), 0);
    double now = 0;
    while (engine.Count(RolloutState::Done) == 0 && now < 100)
        plant.Step(engine, now += Plant::kStep);
    auto left = engine.SecondsLeft(now);
    ASSERT_TRUE(left.has_value());
    // Three members to go, one cycle each.
    EXPECT_NEAR(*left, 3 * now, now);
}

// The PC's own link drops for longer than the limits while devices download,
// reboot, or just as a turn's job goes out: the clocks stand still with the
// link, a job that never left is sent again, and every device ends done.
TEST(RolloutEngine, LinkDownHoldsTheClocksAndResendsWhatWasNotSent) {
    struct Case {
        const char* name;
        double from, length;
    } cases[] = {
        {"while downloading", 1, 100},          // above the 60 s silence limit
        {"while rebooting", 7, 50},             // above the 30 s return limit below
        {"as the next turn goes out", 9.3, 5},  // ring 1's second member's job (9.25 s) is lost
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plant plant({3}, 2);
        plant.cutFrom = c.from;
        plant.cutTo = c.from + c.length;
        RolloutSettings settings = With(RolloutPolicy::KeepRingsUp);
        settings.returnLimitSec = 30;
        RolloutEngine engine(plant.Targets(), Job(), settings, plant.Facts(0), 0);
        plant.Run(engine, 600);
        ASSERT_TRUE(engine.Finished());
        for (const auto& row : engine.Rows())
            EXPECT_EQ(row.state, RolloutState::Done) << row.mac << ": " << row.reason;
        EXPECT_FALSE(engine.Link().down);
    }
}

// While the link is down nothing goes out and the estimate stands still.
TEST(RolloutEngine, NothingGoesOutWhileTheLinkIsDown) {
    Plant plant({}, 4);
    RolloutEngine engine(plant.Targets(), Job(), With(RolloutPolicy::KeepRingsUp, 1),
                         plant.Facts(0), 0);
    plant.Dispatch(engine.TakeDispatches().at(0), 0);
    double now = 0;
    while (engine.Count(RolloutState::Done) == 0 && now < 100)
        plant.Step(engine, now += Plant::kStep);
    ASSERT_EQ(engine.Count(RolloutState::Done), 1u);
    plant.cutFrom = now;
    plant.cutTo = now + 1000;
    plant.cutToldAfter = 0;
    plant.Step(engine, now += Plant::kStep);
    ASSERT_TRUE(engine.Link().down);
    const auto left = engine.SecondsLeft(now);
    ASSERT_TRUE(left.has_value());
    for (int i = 0; i < 400; ++i)
        plant.Step(engine, now += Plant::kStep);
    EXPECT_TRUE(engine.TakeDispatches().empty());
    EXPECT_EQ(engine.Count(RolloutState::Failed), 0u);
    EXPECT_DOUBLE_EQ(*engine.SecondsLeft(now), *left);
}

TEST(VersionMatches, Table) {
    struct Case {
        const char *device, *image;
        bool match;
    } cases[] = {
        {"3.2.0", "3.2.0.0", true},
        {"3.2.0-rc1", "3.2.0.0", true},
        {"v3.2", "3.2.0.0", true},
        {"3.2.1", "3.2.0.0", false},
        {"3.1.4", "3.2.0.0", false},
        {"", "3.2.0.0", false},
        {"3.2.0", "", false},
        {"13.2.0", "3.2.0.0", false},
        {"3.2.0.0.1", "3.2.0.0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kelmora::core::VersionMatches(c.device, c.image), c.match)
            << c.device << " vs " << c.image;
}

TEST(RolloutPolicy, NamesRoundTrip) {
    for (RolloutPolicy p :
         {RolloutPolicy::KeepRingsUp, RolloutPolicy::Fast, RolloutPolicy::AllAtOnce})
        EXPECT_EQ(kelmora::core::ParsePolicy(kelmora::core::PolicyName(p)), p);
    EXPECT_FALSE(kelmora::core::ParsePolicy("all").has_value());
}

}  // namespace
