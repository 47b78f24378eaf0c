#include "network_monitor.h"

#include <algorithm>
#include <limits>

namespace kelmora::devsim {

NetworkMonitor::NetworkMonitor(Fleet* fleet, Cabling cabling, EventLog* events)
    : fleet_(fleet),
      cabling_(std::move(cabling)),
      events_(events),
      out_(fleet->Size(), 0),
      state_(fleet->Size(), State::Reachable),
      ringsBefore_(cabling_.rings.size()) {}

double NetworkMonitor::NextDeadline() const {
    if (!Enabled())
        return std::numeric_limits<double>::infinity();
    if (!evaluated_)
        return 0;
    return std::min(nextChangeSec_, lastSec_ + kIntervalSec);
}

void NetworkMonitor::Update(double nowSec, const Activity& activity) {
    if (!Enabled())
        return;
    if (evaluated_ && fleet_->SilenceChanges() == silenceChanges_ && nowSec < nextChangeSec_ &&
        nowSec < lastSec_ + kIntervalSec)
        return;
    Evaluate(nowSec, activity);
}

void NetworkMonitor::Evaluate(double nowSec, const Activity& activity) {
    const size_t n = fleet_->Size();
    silenceChanges_ = fleet_->SilenceChanges();
    lastSec_ = nowSec;
    nextChangeSec_ = Fleet::kForever;
    for (size_t i = 0; i < n; ++i) {
        out_[i] = fleet_->IsSilent(i, nowSec);
        nextChangeSec_ = std::min(nextChangeSec_, fleet_->NextSilenceChange(i, nowSec));
    }
    EvaluateTopology(cabling_, out_, &view_);

    for (const Ring& ring : cabling_.rings) {
        for (size_t m : ring.members) {
            SimDevice& d = fleet_->MutableDevice(m);
            d.ringA.link = view_.portA[m].link;
            d.ringA.bFlag = view_.portA[m].blocking;
            d.ringB.link = view_.portB[m].link;
            d.ringB.bFlag = view_.portB[m].blocking;
        }
    }

    // A device that goes out is silent, not cut off; one that comes back
    // without a path is cut off from then on.
    nlohmann::json cut = nlohmann::json::array(), back = nlohmann::json::array();
    for (size_t i = 0; i < n; ++i) {
        fleet_->SetReachable(i, view_.reachable[i]);
        const State now = out_[i]              ? State::Out
                          : view_.reachable[i] ? State::Reachable
                                               : State::CutOff;
        const State before = state_[i];
        state_[i] = now;
        if (now == before || !events_->Enabled())
            continue;
        if (now == State::CutOff)
            cut.push_back({{"mac", FormatMac(fleet_->Device(i).mac)}, {"doing", activity(i)}});
        else if (before == State::CutOff && now == State::Reachable)
            back.push_back({{"mac", FormatMac(fleet_->Device(i).mac)}, {"doing", activity(i)}});
    }
    if (!cut.empty())
        events_->Write("cut_off", nowSec, {{"devices", std::move(cut)}});
    if (!back.empty())
        events_->Write("reconnected", nowSec, {{"devices", std::move(back)}});

    for (size_t r = 0; r < cabling_.rings.size(); ++r) {
        const RingState& now = view_.rings[r];
        RingState& before = ringsBefore_[r];
        // Rings are taken to start closed, so one open from the start is logged.
        if (now.closed != before.closed || now.breaks != before.breaks)
            LogRing(r, nowSec);
        before = now;
    }
    evaluated_ = true;
}

void NetworkMonitor::LogRing(size_t r, double nowSec) {
    if (!events_->Enabled())
        return;
    const Ring& ring = cabling_.rings[r];
    const RingState& state = view_.rings[r];
    nlohmann::json breaks = nlohmann::json::array(), out = nlohmann::json::array();
    for (const auto& [b, a] : state.breaks) {
        breaks.push_back(
            {{"b", FormatMac(fleet_->Device(b).mac)}, {"a", FormatMac(fleet_->Device(a).mac)}});
    }
    for (size_t m : ring.members) {
        if (out_[m])
            out.push_back(FormatMac(fleet_->Device(m).mac));
    }
    events_->Write("ring", nowSec,
                   {{"ring", int(ring.ringNo) + 1},
                    {"closed", state.closed},
                    {"breaks", std::move(breaks)},
                    {"out", std::move(out)}});
}

}  // namespace kelmora::devsim
