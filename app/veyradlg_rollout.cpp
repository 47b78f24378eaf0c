// The window's side of the rollout facts query (code 140): a sibling that
// follows a firmware rollout asks for the devices and the TFTP transfers, and
// gets them as code 141 at the window title it names.
#include "app/veyradlg.h"

#include "app/rollout_facts_source.h"
#include "core/rollout_facts.h"
#include "devlink/trace.h"

namespace kelmora::app {
namespace {

// The bus refuses payloads above 1 MiB; a reply stays well below, and what
// does not fit comes with the next query.
constexpr size_t kFactsReplyMax = 768 * 1024;

}  // namespace

void CveyraDlg::ScanSoon() {
    if (ops_.receiveThreadRunning() && TakeScanSoonTurn(core::SteadySeconds()))
        ops_.sendProbe();
}

void CveyraDlg::AnswerFactsQuery(const std::string& queryJson) {
    std::optional<core::RolloutFactsQuery> query = core::DecodeFactsQuery(queryJson);
    if (!query) {
        devlink::Diagnostic("copy-data code 140 ignored: not a rollout facts query");
        return;
    }
    NoteFactsQuery(core::SteadySeconds());
    if (query->scanNow)
        ScanSoon();
    const bool scanning = ops_.receiveThreadRunning();

    core::RolloutFacts facts;
    facts.scanning = scanning;
    facts.link = CurrentRolloutLink();
    facts.devices = CurrentDeviceFacts(query->macs);
    facts.transfers = TransfersSince(query->transfersSince, &facts.nextSeq);
    facts.nowSec = core::SteadySeconds();
    const std::string reply =
        EncodeFactsWithin(std::move(facts), query->transfersSince, kFactsReplyMax);
    SendToWindow(query->replyTo, core::MSG_ROLLOUT_FACTS_REPLY, reply.data(), reply.size());
}

}  // namespace kelmora::app
