/*
 * Reads records back through a filter and renders them as text for people. Raw lines meet the
 * cheap text test first, and only those that pass are parsed and tested on category and time.
 * Rendering puts the local time and fixed columns first and then the details, where nested values
 * are written by two functions that call each other.
 */
#include "core/journal_query.h"

#include "core/journal_follow.h"

#include "core/journal_record.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <string_view>

namespace kelmora::core {

namespace {

std::string ValueText(const nlohmann::json& v) {
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_array()) {
        std::string out;
        for (const auto& item : v) {
            if (!out.empty())
                out += ", ";
            out += item.is_object() ? "{" + JournalDetailsText(item) + "}" : ValueText(item);
        }
        return "[" + out + "]";
    }
    if (v.is_object())
        return "{" + JournalDetailsText(v) + "}";
    // Numbers, booleans and null take their JSON form.
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string NormalMac(const std::string& text) {
    std::string hex;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)))
            hex += char(std::toupper(static_cast<unsigned char>(c)));
        else if (c != '-' && c != ':')
            return {};
    }
    // Separators were dropped above, so the digit count alone decides: "024b4d000001" gives
    // 02-4B-4D-00-00-01 as well.
    if (hex.size() != 12)
        return {};
    std::string out;
    for (size_t i = 0; i < 12; i += 2) {
        if (i)
            out += '-';
        out += hex.substr(i, 2);
    }
    return out;
}

std::vector<nlohmann::json> ReadJournalRecords(const std::vector<JournalFileText>& files,
                                               const JournalFilter& filter) {
    std::vector<nlohmann::json> out;
    for (const JournalFileText& file : files) {
        std::string_view rest = file.text;
        // Each pass needs a newline, so the loop ends at an unfinished last line.
        for (size_t nl; (nl = rest.find('\n')) != std::string_view::npos;) {
            const std::string_view line = rest.substr(0, nl);
            rest = rest.substr(nl + 1);
            if (!JournalTextPasses(line, filter))
                continue;
            auto j = nlohmann::json::parse(line, nullptr, false);
            // Parsing was told not to throw; a broken line comes back as discarded and is skipped.
            if (!j.is_discarded() && j.is_object() && JournalRecordPasses(j, filter))
                out.push_back(std::move(j));
        }
    }
    return out;  // a line cut short at the end is no record
}

std::string JournalDetailsText(const nlohmann::json& details) {
    std::string out;
    if (!details.is_object())
        return out;
    for (const auto& [key, value] : details.items()) {
        if (!out.empty())
            out += ' ';
        out += key + "=" + ValueText(value);
    }
    return out;
}

std::string JournalLocalTime(const nlohmann::json& record) {
    double at = 0;
    // A time that cannot be read is shown as the record has it.
    if (!ParseTimeText(record.value("time", ""), &at))
        return record.value("time", "");
    // floor drops the milliseconds downwards, also for times before 1970, where a plain cast would
    // round up.
    const std::time_t t = static_cast<std::time_t>(std::floor(at));
    std::tm local{};
    char text[32] = {};
    if (::localtime_r(&t, &local))
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string JournalRecordText(const nlohmann::json& record) {
    std::string out = JournalLocalTime(record);
    for (const char* key : {"category", "type", "result", "device"}) {
        const std::string v = record.value(key, "");
        out += "  ";
        // A dash holds the place of an empty field, so the columns keep their order and number.
        out += v.empty() ? "-" : v;
    }
    const std::string details =
        JournalDetailsText(record.value("details", nlohmann::json::object()));
    if (!details.empty())
        out += "  " + details;
    return out;
}

}  // namespace kelmora::core
