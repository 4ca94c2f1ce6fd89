#!/usr/bin/env python3
"""Writes the engine fuzzer's seed corpus: valid sessions in the fuzzer's step encoding."""
import os
import struct
import sys

OPEN, CLOSE, LOCK, FREE, SET_LOG, CLEAR_LOG, SET_TIMEOUT, RECOVERY_DONE, RECOVERY_NEEDED = range(1, 10)
LOGIN, LOGOUT, TERMINATE, KEEPALIVE, PROBE, KILL, STATUS = range(10, 17)
LOG_NOTIFY, WAIT_NOTIFY, RELEASE_TOKEN = 18, 19, 20


def msg(client, mtype, body=b""):
    n = len(body)
    head = bytes([0, client, mtype + 1])
    head += bytes([n]) if n < 255 else bytes([255]) + struct.pack("<H", n)
    return head + body


def clock(ms):
    return bytes([3]) + struct.pack("<H", (ms // 16) & 0x7FFF)


def lost(client):
    return bytes([4, client])


def tick():
    return bytes([7])


def login(client, user, group=b"C:\\db\\"):
    return msg(client, LOGIN, b"\0\0" + user.ljust(80, b"\0") + group + b"\0")


def open_files(client, names, mode=0):
    body = struct.pack("<hh", len(names), mode)
    prev = b""
    for name in names:
        k = 0
        while k < min(len(prev), len(name)) and prev[k] == name[k]:
            k += 1
        body += bytes([k]) + name[k:] + b"\0"
        prev = name
    return msg(client, OPEN, body)


def lock(client, items, read_hold=0, write_hold=0):
    body = struct.pack("<hhii", len(items), 0, read_hold, write_hold)
    for f, t in items:
        body += struct.pack("<hh", f, ord(t))
    return msg(client, LOCK, body)


def free(client, files):
    return msg(client, FREE, struct.pack("<h", len(files)) + b"".join(struct.pack("<h", f) for f in files))


def status(client, subtype, index=0, user=b"", q=0, u=0, f=0, g=0):
    body = struct.pack("<hh", subtype, index) + user.ljust(16, b"\0")[:16] + b"\0" * 4
    body += struct.pack("<hhhhh", q, u, f, 0, g)
    return msg(client, STATUS, body)


LIMITS = bytes([3, 5, 8])  # 4 users, 6 files, 9 queue entries

SEEDS = {
    "login_open_lock_free": LIMITS + login(0, b"alice") + msg(0, RECOVERY_DONE)
    + open_files(0, [b"C:\\db\\a.dat", b"C:\\db\\b.dat"]) + lock(0, [(0, "w"), (1, "r")])
    + free(0, [0, 1]) + msg(0, CLOSE, struct.pack("<hhh", 2, 0, 1)) + msg(0, LOGOUT),
    "contention": LIMITS + login(0, b"alice") + msg(0, RECOVERY_DONE) + login(1, b"bob")
    + open_files(0, [b"C:\\db\\a.dat"]) + open_files(1, [b"C:\\db\\a.dat"])
    + lock(0, [(0, "w")]) + lock(1, [(0, "w")]) + free(0, [0]) + tick() + free(1, [0]),
    "timeout": LIMITS + login(0, b"alice") + msg(0, RECOVERY_DONE) + login(1, b"bob")
    + open_files(0, [b"C:\\db\\a.dat"]) + open_files(1, [b"C:\\db\\a.dat"])
    + lock(0, [(0, "x")]) + msg(1, SET_TIMEOUT, struct.pack("<h", 1)) + lock(1, [(0, "r")])
    + clock(1500) + tick() + lock(0, [(0, "R"), (0, "z")], 5, 5) + clock(6000) + tick(),
    "recovery": LIMITS + login(0, b"alice") + msg(0, RECOVERY_DONE) + login(1, b"bob")
    + msg(0, SET_LOG, b"C:\\db\\alice.log\0") + open_files(0, [b"C:\\db\\a.dat"])
    + lock(0, [(0, "w")]) + lost(0) + open_files(1, [b"C:\\db\\a.dat"])
    + msg(1, RECOVERY_DONE) + login(0, b"alice") + msg(1, RECOVERY_NEEDED) + open_files(0, [b"C:\\db\\b.dat"]),
    # The recoverer holds an 'x' lock when it ends the recovery of a target that logged in again.
    "recovery_exclusive": LIMITS + login(0, b"alice") + msg(0, RECOVERY_DONE) + login(1, b"bob")
    + open_files(1, [b"C:\\db\\b.dat"]) + lock(1, [(0, "x")])
    + msg(0, SET_LOG, b"C:\\db\\alice.log\0") + open_files(0, [b"C:\\db\\a.dat"])
    + lock(0, [(1, "w")]) + lost(0) + login(0, b"alice") + open_files(1, [b"C:\\db\\a.dat"])
    + msg(1, RECOVERY_DONE) + msg(0, PROBE) + tick(),
    # A request waiting without a time limit on a file whose last opener closes it.
    "unlimited_wait_file_freed": LIMITS + login(0, b"alice") + msg(0, RECOVERY_DONE) + login(1, b"bob")
    + open_files(0, [b"C:\\db\\a.dat", b"C:\\db\\b.dat"]) + lock(0, [(0, "w")])
    + msg(1, SET_TIMEOUT, struct.pack("<h", -1)) + lock(1, [(0, "w")])
    + msg(0, CLOSE, struct.pack("<hh", 1, 0)) + open_files(1, [b"C:\\db\\c.dat"]) + lock(1, [(0, "w")]),
    "status": LIMITS + login(0, b"alice") + open_files(0, [b"C:\\db\\a.dat"])
    + status(2, 0) + status(2, 1, q=9, u=4, f=6) + status(2, 2, index=0, q=2, f=3)
    + status(2, 3, index=0, q=1, u=2) + status(2, 4, user=b"alice") + status(2, 5, g=4) + status(2, 9),
    "notify_token": LIMITS + login(0, b"alice") + msg(0, RECOVERY_DONE) + login(1, b"bob")
    + msg(1, WAIT_NOTIFY) + msg(0, LOG_NOTIFY, b"C:\\db\\n.log".ljust(48, b"\0") + struct.pack("<hh", 7, 3) + b"abc")
    + open_files(0, [b"C:\\db\\a.dat"]) + lock(0, [(0, "z")])
    + msg(0, RELEASE_TOKEN, struct.pack("<h", 0)) + lock(0, [(0, "d")]),
    "kill_probe_terminate": LIMITS + login(0, b"alice") + msg(1, PROBE) + msg(0, KEEPALIVE)
    + msg(2, KILL, b"alice\0") + msg(3, TERMINATE),
    "failures": LIMITS + bytes([6, 1]) + login(0, b"alice") + msg(0, RECOVERY_DONE)
    + bytes([5, 0]) + open_files(0, [b"C:\\db\\a.dat"]) + bytes([6, 2]) + lock(0, [(0, "w")])
    + open_files(0, [b"C:\\x"]) + bytes([5, 1]) + lock(0, [(0, "r")]),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
