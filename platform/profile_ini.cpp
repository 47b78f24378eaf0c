#include "profile_ini.h"

#include "platform/ascii_text.h"
#include "platform/private_files.h"
#include "platform/settings_file.h"

#include <cerrno>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <unistd.h>

namespace kelmora::platform {
namespace {

// The views point into text, which must outlive them. A final newline adds no empty line:
// "a\r\nb\n" gives "a" and "b", and an empty text gives no lines.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// The section name of a "[name]" line, or nullopt for any other line.
std::optional<std::string_view> SectionName(std::string_view line) {
    line = TrimBlanks(line);
    if (line.size() < 2 || line.front() != '[')
        return std::nullopt;
    // Anything after the bracket is ignored, so "[ Main ] x" names the section "Main". Without a
    // closing bracket the line is no header and the current section goes on.
    size_t close = line.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    return TrimBlanks(line.substr(1, close - 1));
}

struct KeyLine {
    std::string_view key;
    std::string_view value;
};

std::optional<KeyLine> ParseKeyLine(std::string_view line) {
    std::string_view t = TrimBlanks(line);
    if (t.empty() || t.front() == ';' || t.front() == '#')
        return std::nullopt;
    // The first "=" splits the line, so "a=b=c" has key "a" and value "b=c".
    size_t eq = t.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    return KeyLine{TrimBlanks(t.substr(0, eq)), TrimBlanks(t.substr(eq + 1))};
}

std::string ReadWholeFile(const std::string& path) {
    return ReadSettingsText(path).value_or(std::string());
}

}  // namespace

std::optional<std::string> ProfileLookup(std::string_view text, std::string_view section,
                                         std::string_view key) {
    bool inSection = false;
    for (std::string_view line : SplitLines(text)) {
        if (auto name = SectionName(line)) {
            // Judged anew at each header, so later sections of the same name are searched too,
            // while other sections are skipped.
            inSection = EqualNoCase(*name, section);
            continue;
        }
        if (!inSection)
            continue;
        auto kv = ParseKeyLine(line);
        if (kv && EqualNoCase(kv->key, key)) {
            // The size check leaves a lone quote character as it is. Only one pair is removed,
            // after blanks outside the quotes have been trimmed.
            std::string_view v = kv->value;
            // A value enclosed in matching quotes is read without them.
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            return std::string(v);
        }
    }
    return std::nullopt;
}

// Works in two passes: the first only records line indexes, the second copies the lines. Only the
// first section with the name is changed.
std::string ProfileUpdate(std::string_view text, std::string_view section, std::string_view key,
                          std::string_view value) {
    std::vector<std::string_view> lines = SplitLines(text);
    std::string newLine = std::string(key) + "=" + std::string(value);
    // Index of the section header, of the key line and of the last non-blank
    // line of the section (where a new key goes).
    std::optional<size_t> header, keyLine, lastInSection;
    bool inSection = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (auto name = SectionName(lines[i])) {
            if (inSection)
                break;
            inSection = !header && EqualNoCase(*name, section);
            if (inSection) {
                header = i;
                // Starting at the header puts the first key of an empty section directly below it.
                lastInSection = i;
            }
            continue;
        }
        if (!inSection)
            continue;
        // Blank lines do not move the insertion point, so a new key goes above the gap before the
        // next section: "x=1", blank, "[b]" becomes "x=1", new key, blank, "[b]".
        if (!TrimBlanks(lines[i]).empty())
            lastInSection = i;
        auto kv = ParseKeyLine(lines[i]);
        if (kv && EqualNoCase(kv->key, key)) {
            keyLine = i;
            break;
        }
    }

    std::string out;
    // Each line ends with a plain newline, so a text with CRLF line ends comes out with LF, and a
    // last line without an end gets one.
    auto emit = [&out](std::string_view l) {
        out.append(l);
        out.push_back('\n');
    };
    if (!header) {
        for (auto l : lines)
            emit(l);
        // Separates the new section with one blank line, unless the text is empty or already ends
        // in a blank line.
        if (!lines.empty() && !TrimBlanks(lines.back()).empty())
            emit("");
        emit("[" + std::string(section) + "]");
        emit(newLine);
        return out;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        // The whole line is replaced, so the key takes the caller's spelling and any indentation
        // is lost.
        if (keyLine && i == *keyLine) {
            emit(newLine);
            continue;
        }
        emit(lines[i]);
        // lastInSection is set whenever header is, so it can be dereferenced here.
        if (!keyLine && i == *lastInSection)
            emit(newLine);
    }
    return out;
}

int ProfileParseInt(std::string_view value) {
    size_t i = 0;
    // The cast matters: isspace and isdigit are undefined for negative char values.
    while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i])))
        ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+'))
        negative = value[i++] == '-';
    // Accumulates modulo 2^32 like the Windows reader: 4294967297 reads as 1.
    uint32_t n = 0;
    for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i)
        n = n * 10u + uint32_t(value[i] - '0');
    // Negating as unsigned avoids signed overflow: "-1" gives 0 - 1 = 4294967295, which converts
    // to -1.
    return static_cast<int>(negative ? 0u - n : n);
}

std::optional<std::string> GetProfileString(const std::string& path, std::string_view section,
                                            std::string_view key) {
    return ProfileLookup(ReadWholeFile(path), section, key);
}

int GetProfileInt(const std::string& path, std::string_view section, std::string_view key,
                  int defaultValue) {
    auto v = GetProfileString(path, section, key);
    // The default applies only when the key is missing; a key with an empty or non-numeric value
    // gives 0.
    return v ? ProfileParseInt(*v) : defaultValue;
}

bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value) {
    // Nothing is written where another user could swap the file or plant a link.
    if (!FolderTrustProblem(SettingsFolderOf(path)).empty()) {
        errno = EPERM;
        return false;
    }
    // Written whole beside the name and put in place, owner-only: a failed
    // write never leaves half a file, and a credential is never readable by
    // others, not even for a moment.
    return WritePrivateFile(path, ProfileUpdate(ReadWholeFile(path), section, key, value));
}

}  // namespace kelmora::platform
