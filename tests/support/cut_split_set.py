#!/usr/bin/env python3
"""Cuts a one-part ZIP archive into split sets at given byte offsets.

    cut_split_set.py ARCHIVE FOLDER CUTS...

For the i-th CUTS (offsets joined by commas, "" for none) it writes FOLDER/i/set.z01,
FOLDER/i/set.z02, ... and FOLDER/i/set.zip. The bytes stay as they are; the records that locate
things are rewritten for the set: each central record's disk and offset of its local header, and
the end records' disk numbers, entry count and directory place. A cut may fall anywhere before
the end record, which stays on the last part whole; the directory itself may be cut.
"""
import os
import struct
import sys

ALL16, ALL32 = 0xFFFF, 0xFFFFFFFF


def find_end_record(data):
    at = data.rfind(b"PK\x05\x06")
    while at >= 0:
        if at + 22 + struct.unpack_from("<H", data, at + 20)[0] == len(data):
            return at
        at = data.rfind(b"PK\x05\x06", 0, at)
    sys.exit("no end record")


def zip64_block(data, record):
    """The offset of the data of a central record's Zip64 block, or None."""
    name_len, extra_len = struct.unpack_from("<HH", data, record + 28)
    at, end = record + 46 + name_len, record + 46 + name_len + extra_len
    while at + 4 <= end:
        block_id, size = struct.unpack_from("<HH", data, at)
        if block_id == 0x0001:
            return at + 4
        at += 4 + size
    return None


def cut(data, cuts):
    cuts = sorted(cuts)
    starts = [0] + cuts

    def place(pos):
        part = sum(1 for c in cuts if c <= pos)
        return part, pos - starts[part]

    data = bytearray(data)
    end = find_end_record(data)
    if cuts and cuts[-1] > end:
        sys.exit("a cut after the end record's start")
    total, cd_size, cd_offset = struct.unpack_from("<HII", data, end + 10)
    z64 = None
    if end >= 20 and data[end - 20:end - 16] == b"PK\x06\x07":
        z64 = struct.unpack_from("<Q", data, end - 12)[0]
        total, cd_size, cd_offset = struct.unpack_from("<QQQ", data, z64 + 32)
        if cuts and cuts[-1] > z64:
            sys.exit("a cut after the Zip64 end record's start")

    last = len(cuts)
    on_last = 0
    record = cd_offset
    for _ in range(total):
        if place(record)[0] == last:
            on_last += 1
        name_len, extra_len, comment_len, disk16 = struct.unpack_from("<HHHH", data, record + 28)
        offset32 = struct.unpack_from("<I", data, record + 42)[0]
        block = zip64_block(data, record)
        value_at = {}
        if block is not None:
            at = block
            for field in ("uncompressed", "compressed", "offset"):
                if struct.unpack_from("<I", data, record + {"uncompressed": 24, "compressed": 20,
                                                            "offset": 42}[field])[0] == ALL32:
                    value_at[field] = at
                    at += 8
            if disk16 == ALL16:
                value_at["disk"] = at
        header = struct.unpack_from("<Q", data, value_at["offset"])[0] if "offset" in value_at else offset32
        disk, offset = place(header)
        if "offset" in value_at:
            struct.pack_into("<Q", data, value_at["offset"], offset)
        else:
            struct.pack_into("<I", data, record + 42, offset)
        if "disk" in value_at:
            struct.pack_into("<I", data, value_at["disk"], disk)
        else:
            struct.pack_into("<H", data, record + 34, disk)
        record += 46 + name_len + extra_len + comment_len

    cd_disk, cd_place = place(cd_offset)
    fields = list(struct.unpack_from("<HHHHII", data, end + 4))
    new = [last, cd_disk, on_last, fields[3], fields[4], cd_place]
    for i, value in enumerate(new):
        if fields[i] not in (ALL16, ALL32):
            fields[i] = value
    struct.pack_into("<HHHHII", data, end + 4, *fields)
    if z64 is not None:
        z64_disk, z64_place = place(z64)
        struct.pack_into("<IIQ", data, z64 + 16, last, cd_disk, on_last)
        struct.pack_into("<Q", data, z64 + 48, cd_place)
        struct.pack_into("<IQI", data, end - 16, z64_disk, z64_place, last + 1)

    bounds = starts + [len(data)]
    return [bytes(data[bounds[i]:bounds[i + 1]]) for i in range(len(starts))]


def main(argv):
    with open(argv[1], "rb") as f:
        data = f.read()
    for i, cuts in enumerate(argv[3:]):
        parts = cut(data, [int(c) for c in cuts.split(",") if c])
        folder = os.path.join(argv[2], str(i))
        os.makedirs(folder, exist_ok=True)
        for n, part in enumerate(parts):
            name = "set.zip" if n == len(parts) - 1 else "set.z%02d" % (n + 1)
            with open(os.path.join(folder, name), "wb") as f:
                f.write(part)


if __name__ == "__main__":
    main(sys.argv)
