// The facts a firmware rollout follows, as this process knows them: the
// device map's devices and the built-in TFTP server's transfer journal. The
// firmware dialog reads them in-process; the window hands the same to a
// sibling that asks over the copy-data bus (code core::MSG_ROLLOUT_FACTS).
// Also the two things a rollout asks of the scan: a scan request now, and
// the auto stop held while it runs.
#pragma once

#include "core/rollout_facts.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelmora::app {

// Every device of the device map (link-layer ones; UDP-found ones are left out) as rollout
// facts, heardSec on core::SteadySeconds(); only `macs` and the members of their rings when
// `macs` is not empty.
std::vector<core::RolloutDeviceFacts> CurrentDeviceFacts(const std::vector<std::string>& macs);
// The built-in TFTP server's transfers with a seq above `since` (empty when it never ran);
// *nextSeq is where to ask from next time; atSec on core::SteadySeconds().
std::vector<core::RolloutTransfer> TransfersSince(uint64_t since, uint64_t* nextSeq);
// The scan's own link as the receive thread last saw it, sinceSec on core::SteadySeconds().
core::RolloutLink CurrentRolloutLink();

// While a rollout runs, the scan's auto stop waits: the firmware dialog
// holds it from the start of a job to its end.
void HoldAutoStop(bool hold);

// --- the window's side: the facts query and the auto stop ---

inline constexpr double kScanSoonSpacingSec = 0.5;

// Takes the turn of an extra scan request at nowSec (core::SteadySeconds()),
// which lets a rebooted switch be seen as soon as it answers rather than at
// the next scan interval; false when one was taken less than
// kScanSoonSpacingSec before, whoever asked (the dialog or a facts query's
// scan_now: the window's ScanSoon).
bool TakeScanSoonTurn(double nowSec);
bool AutoStopHeld();
// A facts query arrived at nowSec; LastFactsQuerySec() is when the last one
// did (negative before the first).
void NoteFactsQuery(double nowSec);
double LastFactsQuerySec();

// The reply to a facts query as JSON of at most maxBytes: transfers that do
// not fit are left for the next query, the oldest kept (next_seq is then
// the last one kept, or `since` when none fits). Devices are cut only when
// they alone do not fit.
std::string EncodeFactsWithin(core::RolloutFacts facts, uint64_t since, size_t maxBytes);

}  // namespace kelmora::app
