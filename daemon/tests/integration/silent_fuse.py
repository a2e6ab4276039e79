# SPDX-License-Identifier: MIT
"""A FUSE file system that answers its kernel handshake and then nothing else:
every look-up inside it waits for ever, as on a hung network share.

Usage: silent_fuse.py DEVICE MOUNTPOINT. Mounts, prints "mounted" once the
handshake is answered, and reads requests until killed. Written on the raw
device protocol, so the test needs no FUSE library."""

import ctypes
import os
import signal
import struct
import sys

FUSE_INIT = 26
IN_HEADER = struct.Struct("<IIQQIIIHH")    # len, opcode, unique, nodeid, uid, gid, pid, extlen, padding
OUT_HEADER = struct.Struct("<IiQ")         # len, error, unique
INIT_OUT = struct.Struct("<IIIIHHIIHHI28x")  # major, minor, readahead, flags, background, congestion,
                                           # max_write, time_gran, max_pages, map_alignment, flags2
MS_NOSUID, MS_NODEV = 2, 4
PR_SET_PDEATHSIG = 1


def main(device, mountpoint):
    libc = ctypes.CDLL(None, use_errno=True)
    # Should the test runner be killed, calls into the mount fail at once
    # instead of hanging whatever later walks the test's folder.
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    fd = os.open(device, os.O_RDWR)
    options = f"fd={fd},rootmode=40000,user_id=0,group_id=0,allow_other".encode()
    if libc.mount(b"silent", mountpoint.encode(), b"fuse", MS_NOSUID | MS_NODEV, options) != 0:
        sys.exit(f"mount: {os.strerror(ctypes.get_errno())}")
    while True:
        request = os.read(fd, 1 << 17)
        _, opcode, unique, *_ = IN_HEADER.unpack_from(request)
        if opcode != FUSE_INIT:
            continue  # never answered
        major, minor = struct.unpack_from("<II", request, IN_HEADER.size)
        body = INIT_OUT.pack(major, min(minor, 31), 0, 0, 1, 1, 4096, 1, 1, 0, 0)
        os.write(fd, OUT_HEADER.pack(OUT_HEADER.size + len(body), 0, unique) + body)
        print("mounted", flush=True)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
