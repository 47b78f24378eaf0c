/*
 * Walks the lines of the files in the order given, recomputes each record's hash and checks that
 * its prev repeats the hash of the record before. Findings are collected and the walk goes on, so
 * one damaged line does not hide later ones. The link state lives outside the file loop, which
 * lets the first record of a file be checked against the last of the file before.
 */
#include "core/journal_chain.h"

#include "core/journal_record.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace kelmora::core {

namespace {

std::string Range(uint64_t from, uint64_t to) {
    return from == to ? "record " + std::to_string(from)
                      : "records " + std::to_string(from) + " to " + std::to_string(to);
}

}  // namespace

ChainCheck VerifyJournal(const std::vector<JournalFileText>& files, size_t keepFiles,
                         const std::optional<std::string>& expectedHead) {
    ChainCheck check;
    std::string prevHash;  // empty: nothing to link to (the start, or after an unreadable line)
    std::string prevFile;
    uint64_t prevSeq = 0;
    bool first = true, headSeen = false;
    for (const JournalFileText& file : files) {
        std::string_view text = file.text;
        size_t lineNo = 0;
        bool firstOfFile = true;
        while (!text.empty()) {
            ++lineNo;
            const size_t nl = text.find('\n');
            const std::string_view line = text.substr(0, nl);
            text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
            // Clearing prevHash keeps the next record from being blamed for a line that could not
            // be read. Clearing first also means that no later record is tested as the journal's
            // beginning.
            auto fail = [&](const std::string& what) {
                check.breaks.push_back({file.name, lineNo, what});
                prevHash.clear();
                first = false;
                firstOfFile = false;
            };
            if (nl == std::string_view::npos) {
                fail("the last line is cut short (it has no end of line)");
                break;
            }
            std::string_view body, hash;
            if (!SplitJournalLine(line, &body, &hash)) {
                fail(line.empty() ? "an empty line" : "not a journal record (no hash at its end)");
                continue;
            }
            // The body comes without its closing brace, which is put back for parsing only; the
            // hash below is taken over the body as split. With exceptions off, bad JSON gives a
            // discarded value instead of a throw.
            const auto j = nlohmann::json::parse(std::string(body) + "}", nullptr, false);
            if (j.is_discarded() || !j.is_object() || !j.contains("prev") ||
                !j["prev"].is_string() || !j.contains("seq") || !j["seq"].is_number_unsigned()) {
                fail("not a journal record (not JSON with seq and prev)");
                continue;
            }
            const std::string prev = j["prev"].get<std::string>();
            const uint64_t seq = j["seq"].get<uint64_t>();
            ++check.records;
            // A changed record gets this finding alone; its start and its link are not tested.
            if (Sha256Hex(body) != hash) {
                check.breaks.push_back({file.name, lineNo,
                                        "record " + std::to_string(seq) +
                                            " was changed: its hash does not match its text"});
            } else if (first) {
                check.firstSeq = seq;
                check.fromStart = prev == kGenesisHash && seq == 1;
                // With fewer files than rotation keeps, nothing can have been rotated away. If the
                // oldest record is 41, the finding says that records 1 to 40 are missing.
                if (!check.fromStart && files.size() < keepFiles)
                    check.breaks.push_back({file.name, lineNo,
                                            "the journal does not begin with its first record: " +
                                                Range(1, seq > 1 ? seq - 1 : 1) +
                                                " are missing (a rotated file was removed)"});
            } else if (!prevHash.empty() && prev != prevHash) {
                // The hash mismatch alone makes the break; the numbers only choose its wording.
                // After record 7, a 10 gives "records 8 to 9 missing", a 5 "out of order", and an
                // 8 says that the record before was changed.
                std::string what;
                if (seq > prevSeq + 1)
                    what = Range(prevSeq + 1, seq - 1) + " missing before record " +
                           std::to_string(seq);
                else if (seq <= prevSeq)
                    what = "record " + std::to_string(seq) + " is out of order (after record " +
                           std::to_string(prevSeq) + ")";
                else
                    what = "record " + std::to_string(seq) +
                           " does not follow the one before (that one was changed)";
                if (firstOfFile)
                    what += "; it does not follow the last record of " + prevFile +
                            " (a rotated file is missing or was changed)";
                check.breaks.push_back({file.name, lineNo, what});
            }
            // Still 0 when the first record was changed or came after an unreadable line.
            if (check.firstSeq == 0)
                check.firstSeq = seq;
            // Any record may match, so a journal that has grown since the checksum was noted still
            // passes.
            if (expectedHead && *expectedHead == hash)
                headSeen = true;
            first = false;
            firstOfFile = false;
            // Takes the hash written in the line, not the recomputed one, so an altered text is
            // reported once and not again at the next record.
            prevHash = std::string(hash);
            prevSeq = seq;
            check.lastSeq = seq;
            check.head = prevHash;
        }
        prevFile = file.name;
    }
    if (expectedHead && !headSeen)
        check.breaks.push_back({files.empty() ? std::string() : files.back().name, 0,
                                "no record has the checksum " + *expectedHead +
                                    ": records were removed from the end, or changed"});
    return check;
}

}  // namespace kelmora::core
