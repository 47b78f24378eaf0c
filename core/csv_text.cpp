/*
 * Writes and reads CSV so that cells come back unchanged after formula marking and quoting. On
 * output CsvLine joins fields that CsvField first marks and then quotes where needed; ReadCsv
 * undoes the two in reverse order. The quoting rules follow from the reader: what ReadCsv would
 * trim or strip from a plain field, CsvField puts in quotes. Bad quoting does not raise a failure
 * but is noted in the record's error.
 */
#include "core/csv_text.h"

namespace kelmora::core {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return std::string(s);
}

// A spreadsheet starts a formula with these.
bool StartsFormula(char c) {
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

// Apostrophes, if any, and then a formula character.
bool NeedsMark(std::string_view text) {
    const size_t first = text.find_first_not_of('\'');
    return first != std::string_view::npos && StartsFormula(text[first]);
}

}  // namespace

// A text that already has apostrophes before a formula character gets one more, so that
// RestoreFormula can take off exactly one: =1 becomes '=1, and '=1 becomes ''=1. A negative number
// such as -5 is marked too.
std::string NeutraliseFormula(std::string_view text) {
    return NeedsMark(text) ? "'" + std::string(text) : std::string(text);
}

// An apostrophe before other text, as in 'tis, belongs to the cell and stays.
std::string RestoreFormula(std::string_view cell) {
    if (!cell.empty() && cell.front() == '\'' && NeedsMark(cell.substr(1)))
        cell.remove_prefix(1);
    return std::string(cell);
}

std::string CsvField(std::string_view cell) {
    // The quoting test runs on the marked text. Blanks at either end need quotes because ReadCsv
    // trims unquoted fields, and a"b is written as "a""b".
    const std::string neutral = NeutraliseFormula(cell);
    const std::string_view text = neutral;
    // A leading byte order mark would be taken for the file's own.
    const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!text.empty() && (IsBlank(text.front()) || IsBlank(text.back()))) ||
                       text.substr(0, 3) == "\xEF\xBB\xBF";
    if (!quote)
        return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string CsvLine(const std::vector<std::string>& fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += ',';
        line += CsvField(fields[i]);
    }
    line += "\r\n";
    return line;
}

// A blank line gives a record with one empty field, while a line end at the very end of the text
// starts no further record.
std::vector<CsvRecord> ReadCsv(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    std::vector<CsvRecord> records;
    size_t pos = 0;
    int line = 1;
    while (pos < text.size()) {
        CsvRecord record;
        // Remembers where the record starts, since line breaks inside quoted fields can move
        // `line` on before the record ends.
        record.line = line;
        std::string field;
        bool quotedField = false;
        bool endOfRecord = false;
        while (!endOfRecord) {
            // Start of a field: skip blanks, see whether it is quoted.
            size_t start = pos;
            while (pos < text.size() && IsBlank(text[pos]))
                ++pos;
            if (pos < text.size() && text[pos] == '"') {
                quotedField = true;
                ++pos;
                bool closed = false;
                while (pos < text.size()) {
                    char c = text[pos++];
                    if (c == '"') {
                        if (pos < text.size() && text[pos] == '"') {
                            field += '"';
                            ++pos;
                        } else {
                            closed = true;
                            break;
                        }
                    } else {
                        if (c == '\n')
                            ++line;
                        field += c;
                    }
                }
                // The open quote has taken in the rest of the text, so the field holds all of it
                // and reading ends with this record.
                if (!closed) {
                    record.error = "a quoted field is not closed";
                    pos = text.size();
                    record.fields.push_back(field);
                    break;
                }
                while (pos < text.size() && IsBlank(text[pos]))
                    ++pos;
                if (pos < text.size() && text[pos] != ',' && text[pos] != '\r' &&
                    text[pos] != '\n' && record.error.empty())
                    record.error = "text after a closing quote";
            } else {
                pos = start;
            }
            // Up to the next comma or line end.
            size_t end = pos;
            while (end < text.size() && text[end] != ',' && text[end] != '\n')
                ++end;
            std::string_view rest = text.substr(pos, end - pos);
            if (!rest.empty() && rest.back() == '\r')
                rest.remove_suffix(1);
            // A quoted field is already complete, and what follows its closing quote is dropped:
            // "a"b,c gives a and c, with the error set.
            if (!quotedField)
                field = TrimBlanks(rest);
            record.fields.push_back(RestoreFormula(field));
            field.clear();
            quotedField = false;
            if (end >= text.size()) {
                pos = end;
                endOfRecord = true;
            } else if (text[end] == '\n') {
                pos = end + 1;
                ++line;
                endOfRecord = true;
            } else {
                pos = end + 1;  // past the comma
                if (pos >= text.size())
                    record.fields.emplace_back();  // "a,b," ends in an empty field
            }
            if (pos >= text.size())
                endOfRecord = true;
        }
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace kelmora::core
