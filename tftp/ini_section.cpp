/*
 * Finds one section of a settings file and hands out its entry lines, with helpers that split and
 * parse their text. The constructor loads the file into text_, opens file_ as a stream over those
 * bytes and leaves it just after the wanted header, so that Next can simply read on. file_ doubles
 * as the state: it is null when the section was not found and again once Next has reached the
 * section's end.
 */
#include "ini_section.h"

#include "platform/ascii_text.h"
#include "platform/ipv4_text.h"
#include "platform/settings_file.h"

#include <arpa/inet.h>

#include <cctype>

namespace kelmora::tftp {
namespace {

std::string Upper(std::string_view s) {
    std::string out(s);
    // toupper is undefined for negative values, hence the cast to unsigned char.
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Next skips lines that begin with anything else, such as a ";" comment.
bool StartsEntry(unsigned char c) {
    return std::isalnum(c) || c == '/' || c == '\\' || c == '?' || c == '*';
}

}  // namespace

std::string TrimBlanks(std::string_view text) {
    // Trimmed first, then cut, so leading blanks do not use up the limit.
    return std::string(platform::TrimBlanks(text).substr(0, kIniTextLimit));
}

IniEntry SplitEntry(std::string_view entry, char separator) {
    auto pos = entry.find(separator);
    if (pos == std::string_view::npos)
        return {TrimBlanks(entry), std::string()};
    return {TrimBlanks(entry.substr(0, pos)), TrimBlanks(entry.substr(pos + 1))};
}

bool IsDottedQuad(std::string_view text) {
    int dots = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '.') {
            ++dots;
            if (i + 1 < text.size() && text[i + 1] == '.')
                return false;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return dots == 3;
}

std::string FormatIPv4(uint32_t networkOrder) {
    return platform::Ipv4Text(ntohl(networkOrder));
}

uint32_t ParseInetAddr(const std::string& text) {
    return ::inet_addr(text.c_str());
}

uint32_t ParseDecimalU32(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Unsigned arithmetic wraps by definition: "4294967297" gives 1 and "-1" gives 4294967295.
    uint32_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        v = v * 10u + static_cast<uint32_t>(text[i] - '0');
    return negative ? 0u - v : v;
}

IniSectionReader::IniSectionReader(const std::string& fileName, std::string_view section,
                                   int occurrence) {
    // Read whole and bounded: a pipe, a device or a huge file counts as a
    // missing file.
    auto text = platform::ReadSettingsText(fileName);
    if (!text || text->empty())
        return;
    text_ = std::move(*text);
    // The stream reads text_ in place, so text_ must not change or go away while file_ is open.
    file_ = ::fmemopen(text_.data(), text_.size(), "r");
    if (!file_)
        return;
    std::string header = "[" + Upper(section) + "]";
    std::string line;
    int seen = 0;
    while (ReadLine(&line)) {
        // Comparing only the header's length lets text follow the "]". seen grows only on a match.
        if (Upper(TrimBlanks(line)).compare(0, header.size(), header) == 0 && ++seen == occurrence)
            return;
    }
    Close();
}

IniSectionReader::~IniSectionReader() {
    Close();
}

void IniSectionReader::Close() {
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
}

bool IniSectionReader::ReadLine(std::string* line) {
    line->clear();
    int c;
    while ((c = std::fgetc(file_)) != EOF) {
        if (c == '\n')
            return true;
        line->push_back(static_cast<char>(c));
        // A line of 1000 characters comes out as pieces of 510 and 490. After one of exactly 510,
        // its newline yields an empty piece, which Next skips.
        if (line->size() == kIniLineLimit)
            return true;
    }
    // A last line without a newline still counts.
    return !line->empty();
}

std::optional<std::string> IniSectionReader::Next() {
    if (!file_)
        return std::nullopt;
    std::string line;
    while (ReadLine(&line)) {
        std::string t = TrimBlanks(line);
        if (!t.empty() && t[0] == '[')
            break;
        if (!t.empty() && StartsEntry(static_cast<unsigned char>(t[0])))
            return t;
    }
    Close();
    return std::nullopt;
}

}  // namespace kelmora::tftp
