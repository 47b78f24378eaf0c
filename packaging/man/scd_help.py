#!/usr/bin/env python3
"""Turns a manual page written in scdoc into a C++ header with the program's
--help text, so that the page and --help come from one source.

Usage: scd_help.py PAGE.scd OUT.h

The help text is the page as plain text without NAME and SEE ALSO: SYNOPSIS
becomes "Usage: ...", DESCRIPTION keeps no heading, every other section keeps
its title ("EXIT STATUS" -> "Exit status:"). Entries of a section titled
COMMANDS also become one help text each, found by the entry's first word, for
"PROGRAM COMMAND --help".

Formatting follows scdoc: *bold* and _underline_ marks are dropped (an
underscore inside a word is a plain underscore), a backslash escapes the next
character, "++" at a line's end is dropped, each leading tab indents by four
columns, and lines between ``` fences are copied as they stand. Source lines
are kept as written (no re-wrapping), so keep page lines under 80 columns.
"""
import sys

SKIPPED = {"NAME", "SEE ALSO", "AUTHORS"}


def plain(text):
    """One source line without scdoc's inline marks."""
    out = []
    underline = False
    last = " "
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            out.append(text[i + 1])
            last = text[i + 1]
            i += 2
            continue
        if c == "*":
            i += 1
            continue
        if c == "_":
            nxt = text[i + 1] if i + 1 < len(text) else " "
            if not last.isalnum():
                underline = not underline
                i += 1
                continue
            if underline and not nxt.isalnum():
                underline = False
                i += 1
                continue
        out.append(c)
        last = c
        i += 1
    line = "".join(out).rstrip()
    if line.endswith("++"):
        line = line[:-2].rstrip()
    return line


def title_case(heading):
    return heading[:1].upper() + heading[1:].lower() + ":"


def parse(source):
    """Sections as (heading, [(indent, text, literal)]); the title line is dropped."""
    lines = source.splitlines()
    sections = []
    current = None
    literal = False
    for raw in lines[1:]:
        if raw.strip() == "```":
            literal = not literal
            continue
        if not literal and raw.startswith("# "):
            current = (raw[2:].strip(), [])
            sections.append(current)
            continue
        if current is None:
            continue
        tabs = len(raw) - len(raw.lstrip("\t"))
        body = raw[tabs:]
        if literal:
            current[1].append((tabs + 1, body.expandtabs(4).rstrip(), True))
        elif body.startswith("## "):
            current[1].append((0, title_case(body[3:].strip()), True))
        elif body.strip() == "":
            current[1].append((0, "", True))
        else:
            current[1].append((tabs, plain(body), False))
    return sections


def squeeze(out):
    """Drops blank lines at both ends and runs of blank lines."""
    result = []
    for line in out:
        if line == "" and (not result or result[-1] == ""):
            continue
        result.append(line)
    while result and result[-1] == "":
        result.pop()
    return result


def compact_gap(body, i):
    """True for a blank line that only separates list entries (after the
    heading, or between an indented description and the next term): --help
    is shown without them, as the usual "  --option  text" lists are."""
    before = [b for b in body[:i] if b[1]]
    if not before:
        return True
    j = next((k for k in range(i + 1, len(body)) if body[k][1]), None)
    if j is None or body[j][0] != 0 or body[j][2]:
        return False
    is_term = j + 1 < len(body) and body[j + 1][1] and body[j + 1][0] > 0
    return is_term and before[-1][0] > 0 and not before[-1][2]


def render(sections):
    out = []
    for heading, body in sections:
        if heading in SKIPPED:
            continue
        if heading == "SYNOPSIS":
            first = True
            for _, text, _ in body:
                if text:
                    out.append(("Usage: " if first else "       ") + text.strip())
                    first = False
            out.append("")
            continue
        base = 0 if heading == "DESCRIPTION" else 2
        if base:
            out.append(title_case(heading))
        for i, (indent, text, literal) in enumerate(body):
            if not text and base and compact_gap(body, i):
                continue
            out.append(" " * (base + 4 * indent) + text if text else "")
        out.append("")
    return "\n".join(squeeze(out)) + "\n"


def commands(sections):
    """(name, text) for each entry of a COMMANDS section: a line at the
    section's own indent starts an entry (further such lines right after it
    continue its term), and the indented lines below it describe it."""
    entries = []  # [name, lines, in_term]
    for heading, body in sections:
        if heading != "COMMANDS":
            continue
        for indent, text, literal in body:
            if indent == 0 and text and not literal:
                if entries and entries[-1][2]:
                    entries[-1][1].append(text)
                else:
                    entries.append([text.split()[0], [text], True])
            elif entries:
                entries[-1][2] = False
                entries[-1][1].append(" " * (4 * indent) + text if text else "")
    return [(name, "\n".join(squeeze(lines)) + "\n") for name, lines, _ in entries]


def c_string(text):
    parts = []
    for line in text.splitlines(keepends=True):
        escaped = line.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
        parts.append('    "' + escaped + '"')
    return "\n".join(parts) if parts else '    ""'


def header(page_name, sections):
    out = [
        "// Generated from " + page_name + " by scd_help.py: edit the page, not this file.",
        "#pragma once",
        "",
        "namespace kelmora::help {",
        "",
        "struct CommandHelp {",
        "    const char* name;",
        "    const char* text;",
        "};",
        "",
        "inline constexpr char kText[] =",
        c_string(render(sections)) + ";",
        "",
        "inline constexpr CommandHelp kCommands[] = {",
    ]
    for name, text in commands(sections):
        out.append('    {"' + name + '",')
        out.append(c_string(text) + "},")
    out += ["    {nullptr, nullptr},", "};", "", "}  // namespace kelmora::help", ""]
    return "\n".join(out)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: scd_help.py PAGE.scd OUT.h")
    with open(sys.argv[1], encoding="utf-8") as f:
        sections = parse(f.read())
    text = header(sys.argv[1].rsplit("/", 1)[-1], sections)
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
