#include "topology.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace kelmora::devsim {

namespace {

bool Fail(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
    return false;
}

bool IsRingMember(const SimDevice& d) {
    return !d.udp.enabled && (d.ringRole == 1 || d.ringRole == 2);
}

class MacIndex {
  public:
    explicit MacIndex(const std::vector<SimDevice>& devices) {
        for (size_t i = 0; i < devices.size(); ++i)
            byMac_.emplace(MacKey(devices[i].mac), i);
    }
    std::optional<size_t> Find(const Mac& mac) const {
        auto it = byMac_.find(MacKey(mac));
        if (it == byMac_.end())
            return std::nullopt;
        return it->second;
    }

  private:
    std::unordered_map<uint64_t, size_t> byMac_;
};

}  // namespace

bool ResolveNetwork(const std::vector<SimDevice>& devices, const NetworkSpec& network,
                    std::optional<size_t>* attach, std::string* error) {
    attach->reset();
    const MacIndex index(devices);
    if (network.attach) {
        const std::string what = network.attachWhere + ": attach " + FormatMac(*network.attach);
        auto i = index.Find(*network.attach);
        if (!i)
            return Fail(error, what + ": no device of the fleet has this MAC");
        if (devices[*i].udp.enabled)
            return Fail(error, what + ": a udp device is outside the cabling");
        *attach = *i;
    }
    for (size_t i = 0; i < devices.size(); ++i) {
        const SimDevice& d = devices[i];
        if (!d.uplink || d.udp.enabled)
            continue;  // a udp device has no cables: its uplink means nothing
        const std::string what = d.uplinkWhere + ": uplink " + FormatMac(*d.uplink);
        if (!network.attach)
            return Fail(error, what + ": needs a [network] section with attach");
        auto target = index.Find(*d.uplink);
        if (!target)
            return Fail(error, what + ": no device of the fleet has this MAC");
        if (*target == i)
            return Fail(error, what + ": is the device itself");
        if (devices[*target].udp.enabled)
            return Fail(error, what + ": a udp device is outside the cabling");
    }
    return true;
}

Cabling BuildCabling(const std::vector<SimDevice>& devices, std::optional<size_t> attach) {
    Cabling c;
    const size_t n = devices.size();
    if (!attach || *attach >= n)
        return c;
    c.enabled = true;
    c.attach = *attach;
    c.inCabling.resize(n);
    for (size_t i = 0; i < n; ++i)
        c.inCabling[i] = !devices[i].udp.enabled;

    // Rings by number, members in ring order (ties keep the fleet's order).
    std::array<std::vector<size_t>, 256> byRing;
    for (size_t i = 0; i < n; ++i) {
        if (IsRingMember(devices[i]))
            byRing[devices[i].ringNo].push_back(i);
    }
    std::vector<long> ringOf(n, -1);
    for (size_t no = 0; no < byRing.size(); ++no) {
        auto& members = byRing[no];
        if (members.empty())
            continue;
        std::stable_sort(members.begin(), members.end(), [&](size_t x, size_t y) {
            return devices[x].ringOrder < devices[y].ringOrder;
        });
        Ring ring;
        ring.ringNo = uint8_t(no);
        ring.members = std::move(members);
        for (size_t m : ring.members) {
            ringOf[m] = long(c.rings.size());
            if (!ring.master && devices[m].ringRole == 1)
                ring.master = m;
        }
        const size_t count = ring.members.size();
        for (size_t k = 0; count > 1 && k < count; ++k)
            c.cables.push_back({ring.members[k], ring.members[(k + 1) % count]});
        c.rings.push_back(std::move(ring));
    }

    const MacIndex index(devices);
    std::vector<uint8_t> ringHasUplink(c.rings.size(), 0);
    for (size_t i = 0; i < n; ++i) {
        if (!c.inCabling[i] || !devices[i].uplink)
            continue;
        auto target = index.Find(*devices[i].uplink);
        if (!target || *target == i || !c.inCabling[*target])
            continue;  // ResolveNetwork refuses these
        c.cables.push_back({i, *target});
        if (ringOf[i] >= 0)
            ringHasUplink[size_t(ringOf[i])] = 1;
    }
    for (size_t i = 0; i < n; ++i) {
        if (c.inCabling[i] && i != c.attach && ringOf[i] < 0 && !devices[i].uplink)
            c.cables.push_back({i, c.attach});
    }
    for (size_t r = 0; r < c.rings.size(); ++r) {
        if (ringHasUplink[r] || ringOf[c.attach] == long(r))
            continue;
        const Ring& ring = c.rings[r];
        c.cables.push_back({ring.master.value_or(ring.members.front()), c.attach});
    }

    // Adjacency in one array, each cable listed at both of its ends.
    c.start.assign(n + 1, 0);
    for (const Cable& cable : c.cables) {
        ++c.start[cable.a + 1];
        ++c.start[cable.b + 1];
    }
    for (size_t i = 0; i < n; ++i)
        c.start[i + 1] += c.start[i];
    c.adjacency.resize(c.start[n]);
    std::vector<size_t> fill(c.start.begin(), c.start.end() - 1);
    for (const Cable& cable : c.cables) {
        c.adjacency[fill[cable.a]++] = cable.b;
        c.adjacency[fill[cable.b]++] = cable.a;
    }
    return c;
}

void EvaluateTopology(const Cabling& c, const std::vector<uint8_t>& out, TopologyView* view) {
    const size_t n = out.size();
    view->reachable.assign(n, 1);
    view->portA.assign(n, PortState{});
    view->portB.assign(n, PortState{});
    view->rings.resize(c.rings.size());
    if (!c.enabled)
        return;

    for (size_t i = 0; i < n; ++i)
        view->reachable[i] = !c.inCabling[i];  // udp devices are always reachable
    if (!out[c.attach]) {
        std::vector<size_t> queue{c.attach};
        view->reachable[c.attach] = 1;
        for (size_t head = 0; head < queue.size(); ++head) {
            const size_t at = queue[head];
            for (size_t k = c.start[at]; k < c.start[at + 1]; ++k) {
                const size_t next = c.adjacency[k];
                if (view->reachable[next] || out[next])
                    continue;
                view->reachable[next] = 1;
                queue.push_back(next);
            }
        }
    }

    for (size_t r = 0; r < c.rings.size(); ++r) {
        const Ring& ring = c.rings[r];
        RingState& state = view->rings[r];
        state.breaks.clear();
        const size_t count = ring.members.size();
        for (size_t k = 0; k < count; ++k) {
            const size_t here = ring.members[k];
            const size_t next = ring.members[(k + 1) % count];
            const size_t previous = ring.members[(k + count - 1) % count];
            if (out[here] || out[next])
                state.breaks.emplace_back(here, next);
            view->portA[here].link = !out[previous];
            view->portB[here].link = !out[next];
        }
        state.closed = state.breaks.empty();
        // A closed ring would loop: its master blocks port A. Open, the master
        // forwards on both ports so that the ring still reaches everyone.
        if (state.closed && ring.master)
            view->portA[*ring.master].blocking = 1;
    }
}

}  // namespace kelmora::devsim
