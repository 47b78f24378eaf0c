#!/usr/bin/env python3
"""The --help text made from an scdoc page: marks, escapes, lists, literal
blocks and the per-command entries of a COMMANDS section."""
import importlib.util
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(sys.argv.pop(1))
spec = importlib.util.spec_from_file_location("scd_help", SCRIPT)
scd_help = importlib.util.module_from_spec(spec)
spec.loader.exec_module(scd_help)

PAGE = """tool(1)

# NAME

tool - does things

# SYNOPSIS

*tool* [*--to* _TITLE_] _COMMAND_
\\[*--more*]

# DESCRIPTION

Reads ring_role and *bold* text; a \\*star\\* and a back\\\\slash.

```
[device]
mac = *kept* _as_ is
```

# OPTIONS

*--to* _TITLE_
	Window to send to.
	\\--second line.

*-h*, *--help*
	This text.

Closing words.

# COMMANDS

*scan* _ADAPTER_
	Scans.

*listen* *--as* _TITLE_
	Listens
	and prints.

# SEE ALSO

*other*(1)
"""

HELP = """Usage: tool [--to TITLE] COMMAND
       [--more]

Reads ring_role and bold text; a *star* and a back\\slash.

    [device]
    mac = *kept* _as_ is

Options:
  --to TITLE
      Window to send to.
      --second line.
  -h, --help
      This text.

  Closing words.

Commands:
  scan ADAPTER
      Scans.
  listen --as TITLE
      Listens
      and prints.
"""


class ScdHelp(unittest.TestCase):
    def test_page_becomes_help(self):
        self.assertEqual(scd_help.render(scd_help.parse(PAGE)), HELP)

    def test_inline_marks(self):
        cases = [
            ("*--to* _TITLE_", "--to TITLE"),
            ("ring_role a_b_c", "ring_role a_b_c"),  # inside words: plain
            ("_KELMORA_HOME_ is set", "KELMORA_HOME is set"),
            ("\\_x\\_ and \\*y\\*", "_x_ and *y*"),
            ("line break++", "line break"),
            ("_$XDG_CONFIG_HOME/kelmora_", "$XDG_CONFIG_HOME/kelmora"),
        ]
        for source, want in cases:
            self.assertEqual(scd_help.plain(source), want, source)

    def test_command_entries(self):
        entries = dict(scd_help.commands(scd_help.parse(PAGE)))
        self.assertEqual(list(entries), ["scan", "listen"])
        self.assertEqual(entries["listen"], "listen --as TITLE\n    Listens\n    and prints.\n")

    def test_header_is_valid_cxx(self):
        with tempfile.TemporaryDirectory() as d:
            page = Path(d, "tool.1.scd")
            page.write_text(PAGE.replace("Closing words.", 'Closing "words"\tend.'))
            out = Path(d, "tool_help.h")
            subprocess.run([sys.executable, str(SCRIPT), str(page), str(out)], check=True)
            main = Path(d, "main.cpp")
            main.write_text('#include "tool_help.h"\n#include <cstdio>\n'
                            "int main() { std::fputs(kelmora::help::kText, stdout);\n"
                            "  for (auto* c = kelmora::help::kCommands; c->name; ++c)"
                            " std::fputs(c->text, stdout); }\n")
            exe = Path(d, "tool")
            subprocess.run(["c++", "-std=c++20", "-Wall", "-Werror", "-o", str(exe), str(main)],
                           check=True)
            printed = subprocess.run([str(exe)], check=True, capture_output=True, text=True).stdout
            self.assertTrue(printed.startswith(HELP.replace("Closing words.", 'Closing "words"\tend.')))
            self.assertTrue(printed.endswith("Listens\n    and prints.\n"))


if __name__ == "__main__":
    unittest.main()
