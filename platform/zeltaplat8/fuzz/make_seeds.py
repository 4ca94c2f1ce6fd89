#!/usr/bin/env python3
"""Writes the transport fuzzer's seed corpus. Byte 0, bit 0: send a valid hello first."""
import os
import struct
import sys


def frame(kind, code, body=b"", length=None):
    n = len(body) if length is None else length
    return b"ZP" + bytes([1, kind]) + struct.pack("<iI", code, n) + body


HELLO, ANSWER, MESSAGE, REPLY = 1, 2, 3, 4

SEEDS = {
    "messages": b"\1" + frame(MESSAGE, 17, b"ping") + frame(MESSAGE, 10, b"\0" * 90) + frame(MESSAGE, 16, b"\0" * 34),
    "own_hello": b"\0" + frame(HELLO, 0, b"fuzz\0me\0C:\\TEMP\\\0") + frame(MESSAGE, 14),
    "other_name": b"\0" + frame(HELLO, 0, b"other\0me\0C:\\TEMP\\\0") + frame(MESSAGE, 14),
    "bad_type": b"\1" + frame(MESSAGE, 21, b"x") + frame(MESSAGE, -1) + frame(MESSAGE, 3, b"\1\0"),
    "truncated": b"\1" + frame(MESSAGE, 17, b"abc", length=100),
    "oversized": b"\1" + frame(MESSAGE, 17, length=0xFFFFFFF0),
    "reply_kind": b"\1" + frame(REPLY, 0, b"r") + frame(ANSWER, 0),
    "garbage": b"\0GET / HTTP/1.0\r\n\r\n",
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
