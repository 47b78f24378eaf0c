#!/usr/bin/env python3
"""Runs the ctypes example of docs/fwinspect.md against a small image.

Usage: ctypes_example.py DOC  (with the library on LD_LIBRARY_PATH)
"""
import os
import re
import sys
import tempfile


def example_code(doc):
    block = re.search(r"```python\n(.*?)```", open(doc, encoding="utf-8").read(), re.S).group(1)
    # the example's last line inspects a file that is not here
    return "\n".join(l for l in block.splitlines() if not l.startswith("print("))


def main():
    scope = {}
    exec(example_code(sys.argv[1]), scope)
    inspect = scope["inspect"]
    with tempfile.TemporaryDirectory() as folder:
        image = os.path.join(folder, "fïrmware.bin")
        data = bytearray(1 << 20)
        tag = b"@(#)Version: PY v1.2.3.4 rc1\0"
        data[100:100 + len(tag)] = tag
        data[-37 + 5:-37 + 9] = (0xADFACADE).to_bytes(4, "little")
        data[-37 + 30] = 176
        with open(image, "wb") as f:
            f.write(data)
        got = inspect(image)
        try:
            inspect(os.path.join(folder, "missing.bin"))
            missing = "no error"
        except OSError as e:
            missing = str(e)
    want = (176, "PY", "1.2.3.4", "rc1")
    if got != want or not missing.endswith("failed with -7"):
        print(f"got {got} and {missing!r}, want {want} and -7", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
