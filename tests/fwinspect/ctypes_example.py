#!/usr/bin/env python3
"""Calling libmanaged_qorvelCPUtypeCheck from Python with ctypes.

Usage: ctypes_example.py [LIBRARY [IMAGE...]]
Without images it writes a small plain image and checks what comes back.
"""
import ctypes
import os
import sys
import tempfile


def load(library="libmanaged_qorvelCPUtypeCheck.so.1"):
    lib = ctypes.CDLL(library)
    f = lib.managed_qorvelCPUtypeCheck_test
    f.restype = ctypes.c_int32
    # UTF-16 texts are passed as byte buffers: ctypes' c_wchar is 32 bits on Linux.
    f.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint32,
                  ctypes.POINTER(ctypes.c_uint32), ctypes.c_char_p]
    return f


def inspect(check, path):
    """Returns (cpu_type, name, 'a.b.c.d', suffix), or (negative result, None, None, None)."""
    wide_path = os.fsdecode(path).encode("utf-16-le", "surrogatepass") + b"\0\0"
    name = ctypes.create_string_buffer(63 * 2)
    suffix = ctypes.create_string_buffer(31 * 2)
    version = ctypes.c_uint32()
    result = check(wide_path, name, 63, ctypes.byref(version), suffix)
    if result < 0:
        return result, None, None, None
    text = lambda buf: buf.raw.decode("utf-16-le").split("\0", 1)[0]
    v = version.value
    return result, text(name), f"{v >> 24}.{v >> 16 & 255}.{v >> 8 & 255}.{v & 255}", text(suffix)


def main():
    check = load(*sys.argv[1:2])
    images = sys.argv[2:]
    if images:
        for image in images:
            print(image, *inspect(check, image))
        return 0
    with tempfile.TemporaryDirectory() as folder:
        image = os.path.join(folder, "fïrmware.bin")
        data = bytearray(1 << 20)
        tag = b"@(#)Version: PY v1.2.3.4 rc1\0"
        data[100:100 + len(tag)] = tag
        data[-37 + 5:-37 + 9] = (0xADFACADE).to_bytes(4, "little")
        data[-37 + 30] = 176
        with open(image, "wb") as f:
            f.write(data)
        got = inspect(check, image)
        missing = inspect(check, os.path.join(folder, "missing.bin"))
    want = (176, "PY", "1.2.3.4", "rc1")
    if got != want or missing[0] != -7:
        print(f"got {got} and {missing}, want {want} and -7", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
