"""pluk_harness.hostile: what the hostile cases share: the processes a pluk
has started, and a valid sheet that takes the library a while to read."""
import os
import struct


def children(pid):
    """The processes whose parent is pid."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def big_pcx(path, side=16384):
    """A valid side x side PCX that the library takes most of a second to
    read: every line runs of 63 pixels."""
    head = bytearray(128)
    head[0:4] = bytes([10, 5, 1, 8])
    struct.pack_into("<HHHH", head, 4, 0, 0, side - 1, side - 1)
    head[65] = 1
    struct.pack_into("<H", head, 66, side)
    line = bytearray()
    left = side
    while left:
        n = min(63, left)
        line += bytes([0xc0 | n, 1 + n % 200])
        left -= n
    with open(path, "wb") as f:
        f.write(head)
        f.write(bytes(line) * side)
        f.write(b"\x0c" + bytes(range(256)) * 3)
