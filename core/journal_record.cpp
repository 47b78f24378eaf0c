/*
 * Turns entries into hash-chained JSON lines and takes such lines apart again, and converts times
 * between seconds and text. Formatting hashes the JSON text without its closing brace and then
 * adds the hash as the last field; splitting relies on exactly that layout and cuts the line from
 * its end, without parsing it. The caller carries the chain: it passes in the previous hash and
 * gets back the new one.
 */
#include "core/journal_record.h"

#include <sodium.h>

#include <cmath>
#include <cstdio>
#include <ctime>

namespace kelmora::core {

namespace {

// The key is 9 characters, so the whole suffix is 9 + 64 + 2 = 75 long. FormatJournalLine writes
// it and SplitJournalLine looks for it, so both must change together.
constexpr std::string_view kHashKey = ",\"hash\":\"";
// `,"hash":"` + 64 hex digits + `"}`
constexpr size_t kHashSuffix = kHashKey.size() + 64 + 2;

// Lower case only, the way Sha256Hex writes digits.
bool IsHex64(std::string_view text) {
    if (text.size() != 64)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

}  // namespace

std::string Rfc3339Local(double wallSec) {
    const std::time_t t = static_cast<std::time_t>(std::floor(wallSec));
    std::tm local{};
    if (!::localtime_r(&t, &local))
        return {};
    char text[40];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0)
        return {};
    std::string out = text;
    // %z gives "+0100"; RFC 3339 wants "+01:00".
    if (out.size() >= 5)
        out.insert(out.size() - 2, ":");
    return out;
}

std::string Rfc3339Utc(double wallSec) {
    double whole = std::floor(wallSec);
    long ms = std::lround((wallSec - whole) * 1000.0);
    // Rounding can reach a full second: 1.9996 gives 1 and 1000 ms, which becomes 2.000 instead of
    // a four-digit fraction.
    if (ms >= 1000) {
        whole += 1;
        ms -= 1000;
    }
    const std::time_t t = static_cast<std::time_t>(whole);
    std::tm utc{};
    if (!::gmtime_r(&t, &utc))
        return {};
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, ms);
    return text;
}

bool ParseTimeText(std::string_view text, double* wallSec) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, consumed = 0;
    double s = 0;
    const std::string t(text);
    // %n reports how many characters were read. Requiring 10 demands the padded form: "2027-1-2"
    // stops at 8 and is refused.
    if (std::sscanf(t.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &consumed) != 3 || consumed != 10)
        return false;
    size_t at = 10;
    if (at < t.size()) {
        if (t[at] != 'T' && t[at] != ' ')
            return false;
        int n = 0;
        if (std::sscanf(t.c_str() + at + 1, "%2d:%2d%n", &h, &mi, &n) != 2 || n != 5)
            return false;
        at += 1 + 5;
        if (at < t.size() && t[at] == ':') {
            char* end = nullptr;
            s = std::strtod(t.c_str() + at + 1, &end);
            // Seconds may carry a fraction, and values from 60 up to 61 are let through for a leap
            // second. The negated test also refuses NaN.
            if (end == t.c_str() + at + 1 || !(s >= 0 && s < 61))
                return false;
            at = size_t(end - t.c_str());
        }
    }
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    // -1 lets mktime work out whether daylight saving applies on that date.
    tm.tm_isdst = -1;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59)
        return false;
    const std::string zone = t.substr(at);
    std::time_t base;
    if (zone.empty()) {
        base = ::mktime(&tm);
    } else {
        // With a zone given, the fields are first taken as UTC and then shifted by the offset.
        base = ::timegm(&tm);
        if (zone != "Z" && zone != "z") {
            int zh = 0, zm = 0, n = 0;
            if ((zone[0] != '+' && zone[0] != '-') ||
                std::sscanf(zone.c_str() + 1, "%2d:%2d%n", &zh, &zm, &n) != 2 || n != 5)
                return false;
            const long offset = (zh * 60L + zm) * 60L;
            // Local time is ahead of UTC for a plus sign, so the offset is taken off: 15:30+01:00
            // becomes 14:30 UTC.
            base -= zone[0] == '+' ? offset : -offset;
        }
    }
    if (base == std::time_t(-1))
        return false;
    *wallSec = double(base) + s;
    return true;
}

std::string Sha256Hex(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static const char kHex[] = "0123456789abcdef";
    std::string out(2 * sizeof digest, '0');
    for (size_t i = 0; i < sizeof digest; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    return out;
}

std::string FormatJournalLine(const JournalEntry& entry, const JournalOrigin& origin, uint64_t seq,
                              std::string_view prev, std::string* hash) {
    const JournalEventInfo& info = EventInfo(entry.event);
    // The ordered type keeps fields as inserted. "seq" has to come first, since the writer finds
    // the last record's number at the start of the line.
    nlohmann::ordered_json j;
    j["seq"] = seq;
    j["time"] = Rfc3339Utc(entry.wallSec);
    j["user"] = origin.user;
    j["host"] = origin.host;
    j["program"] = origin.program;
    j["pid"] = origin.pid;
    j["adapter"] = entry.adapter;
    j["category"] = CategoryName(info.category);
    j["type"] = info.type;
    j["event_id"] = int(info.event);
    j["result"] = entry.result;
    j["device"] = entry.device;
    // Details that are no object are replaced by an empty one, so the text details can be added;
    // on the same key the text detail wins.
    nlohmann::json details = entry.details.is_object() ? entry.details : nlohmann::json::object();
    for (const auto& [key, value] : entry.textDetails)
        details[key] = value;
    j["details"] = std::move(details);
    j["prev"] = std::string(prev);
    // Device texts come from the network: bytes that are not UTF-8 are
    // replaced, so every line stays valid JSON.
    std::string body = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    body.pop_back();  // the closing brace: the hash field goes before it
    *hash = Sha256Hex(body);
    body += kHashKey;
    body += *hash;
    body += "\"}";
    return body;
}

// Checks the form only; whether the hash matches the body is for the caller to compute. Both
// results are views into the line and last no longer than its text.
bool SplitJournalLine(std::string_view line, std::string_view* body, std::string_view* hash) {
    if (line.size() < kHashSuffix + 2 || line.substr(line.size() - 2) != "\"}")
        return false;
    const size_t at = line.size() - kHashSuffix;
    if (line.substr(at, kHashKey.size()) != kHashKey)
        return false;
    *body = line.substr(0, at);
    *hash = line.substr(at + kHashKey.size(), 64);
    return IsHex64(*hash);
}

}  // namespace kelmora::core
