// CSV as spreadsheets write it (RFC 4180): the one writer and reader of the
// device table's export, of address plans and of the firmware job report, so
// that an exported list read back gives the same texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelmora::core {

// Spreadsheets take a cell that starts with "=", "+", "-", "@", a tab or a
// carriage return for a formula, and device texts come from the network (a
// model "=HYPERLINK(...)"). Such a text is written with a leading apostrophe,
// which spreadsheets keep as a mark of text, and read back without it. A
// text whose leading apostrophes stand before one of those characters gets
// one more, so that reading removes exactly the one that writing added.
std::string NeutraliseFormula(std::string_view text);
// The text a neutralised cell stands for; any other cell as it is.
std::string RestoreFormula(std::string_view cell);

// A field as it goes into a line: neutralised as above, then quoted (inner
// quotes doubled) when it holds a comma, a quote, a line break or blanks at
// either end, as is otherwise.
std::string CsvField(std::string_view text);

// One line of fields joined by commas, ended by CR LF.
std::string CsvLine(const std::vector<std::string>& fields);

// One record read back, with the number (from 1) of the line it starts on.
// A quoted field may span lines. Unquoted fields lose the blanks around them;
// quoted fields keep their text exactly. error is non-empty when the record
// is malformed (a quote left open, text after a closing quote); its fields
// are then incomplete.
struct CsvRecord {
    int line = 0;
    std::vector<std::string> fields;
    std::string error;
};

// Every record of the text, blank lines included (as one empty field), so
// that callers can skip them and still count lines. LF and CR LF both end a
// line; a UTF-8 byte order mark at the start is dropped. Each field is given
// back through RestoreFormula, so what CsvLine wrote reads back unchanged.
std::vector<CsvRecord> ReadCsv(std::string_view text);

}  // namespace kelmora::core
