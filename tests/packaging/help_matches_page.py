#!/usr/bin/env python3
"""help_matches_page.py HELP_FILE PAGE_TEXT_FILE

True (exit 0) when every word of a program's --help text appears, in the
same order, in the text of its rendered manual page: the two say the same.
Headings differ in case only ("Options:" / "OPTIONS"); the help's "Usage:"
and its closing lines about this copy's folder and helper are its own.
"""
import re
import sys

def words(text):
    text = text.replace("\u2010", "-").replace("\u2212", "-").replace("\u2019", "'")
    text = text.replace("\u2018", "'").replace("\u201c", '"').replace("\u201d", '"')
    return [w.rstrip(":").lower() for w in text.split() if w.rstrip(":")]

help_text = open(sys.argv[1], encoding="utf-8").read()
help_text = re.sub(r"\nThis copy keeps its files in .*$", "\n", help_text, flags=re.S)
help_words = [w for w in words(help_text) if w != "usage"]
page_words = words(open(sys.argv[2], encoding="utf-8").read())
i = 0
for n, w in enumerate(help_words):
    while i < len(page_words) and page_words[i] != w:
        i += 1
    if i == len(page_words):
        context = " ".join(help_words[max(0, n - 6):n + 1])
        sys.exit("help word %r not in the page (after: %s)" % (w, context))
    i += 1
