#!/usr/bin/env python3
"""Writes the seeds that come from other files, into fuzz/corpus/:

  fuzz_unshrink, fuzz_unreduce, fuzz_explode: the compressed data of the shrunk, reduced and
      imploded entries of the real archives in tests/fixtures that the tests use, each
      behind the 5-byte header of fuzz/LegacyFuzzRun.h (flags, uncompressed size, exact size);
  fuzz_inflate: a few raw DEFLATE streams made by zlib (fixed and dynamic codes, stored blocks
      across an input block, an output wider than the inflate area, an empty stream), behind the
      same 5-byte header;
  fuzz_split: ordinary archives of fuzz/corpus/fuzz_unzip cut into sets of two and three parts
      (by tests/support/cut_split_set.py) at the edges of their local headers, framing, data and
      directory.

    fuzz/make_seeds.py [FIXTURES]    (FIXTURES defaults to tests/fixtures)
"""
import os
import random
import struct
import sys
import zlib

FUZZ = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(FUZZ)
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import cut_split_set  # noqa: E402

LEGACY_ARCHIVES = [
    "generated-legacy/shrink.zip", "generated-legacy/reduce1.zip", "generated-legacy/reduce2.zip",
    "generated-legacy/reduce3.zip", "generated-legacy/reduce4.zip",
    "generated-legacy/implode-4k-2trees.zip", "generated-legacy/implode-4k-3trees.zip",
    "generated-legacy/implode-8k-2trees.zip", "generated-legacy/implode-8k-3trees.zip",
    "commons-compress/SHRUNK.ZIP", "commons-compress/imploding-4Kdict-2trees.zip",
    "commons-compress/imploding-8Kdict-3trees.zip", "commons-compress/moby-imploded.zip",
    "libarchive/test_compat_zip_implode.zip", "libarchive/test_read_format_zip_implode.zip",
    "sharpcompress/Zip.shrink.zip", "sharpcompress/Zip.reduce1.zip", "sharpcompress/Zip.reduce2.zip",
    "sharpcompress/Zip.reduce3.zip", "sharpcompress/Zip.reduce4.zip", "sharpcompress/Zip.implode.zip",
    "zip2/legacy_shrink.zip", "zip2/legacy_reduce.zip", "zip2/legacy_implode.zip",
]
ENTRIES_PER_ARCHIVE = 3
LARGEST_STREAM = 32768

SPLIT_SOURCES = [
    "gen-stored.zip", "gen-deflated.zip", "gen-aes256.zip", "gen-zipcrypto.zip",
    "commons-compress_SHRUNK.ZIP", "generated-legacy_hwzip-fixture-reduce.zip", "zip2_aes_archive.zip",
]


def entries(data):
    """(method, flags, uncompressed size, local header offset, data start, compressed size)."""
    end = cut_split_set.find_end_record(data)
    count, _, at = struct.unpack_from("<HII", data, end + 10)
    for _ in range(count):
        flags, method = struct.unpack_from("<HH", data, at + 8)
        compressed, uncompressed, name_len, extra_len, comment_len = struct.unpack_from("<IIHHH", data, at + 20)
        local = struct.unpack_from("<I", data, at + 42)[0]
        local_name, local_extra = struct.unpack_from("<HH", data, local + 26)
        yield method, flags, uncompressed, local, local + 30 + local_name + local_extra, compressed
        at += 46 + name_len + extra_len + comment_len


def size_fields(uncompressed):
    """The size bytes and scale byte of the legacy header for a size (capped at 4 x 65535)."""
    if uncompressed <= 0xFFFF:
        return uncompressed, 0
    return min(uncompressed // 4, 0xFFFF), 0x80


def legacy_seeds(fixtures):
    for archive in LEGACY_ARCHIVES:
        with open(os.path.join(fixtures, archive), "rb") as f:
            data = f.read()
        taken = 0
        for method, flags, uncompressed, _, start, compressed in entries(data):
            if taken == ENTRIES_PER_ARCHIVE or not 1 <= method <= 6 or compressed > LARGEST_STREAM:
                continue
            if flags & 1:
                continue
            if method == 1:
                target, first = "fuzz_unshrink", 0
            elif method <= 5:
                target, first = "fuzz_unreduce", method - 2   # the factor in the low bits
            else:
                target, first = "fuzz_explode", flags & 0x06  # dictionary and literal tree
            size, scale = size_fields(uncompressed)
            header = struct.pack("<BHBB", first, size, scale, 0)
            name = "%s-%d" % (archive.replace("/", "_"), taken)
            with open(os.path.join(FUZZ, "corpus", target, name), "wb") as f:
                f.write(header + data[start:start + compressed])
            taken += 1


def inflate_seeds():
    folder = os.path.join(FUZZ, "corpus", "fuzz_inflate")
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(5)
    words = [b"alpha ", b"beta ", b"gamma ", b"delta ", b"epsilon ", b"zeta ", b"eta\n"]
    text = b"".join(rng.choice(words) for _ in range(40000))
    streams = {
        "fixed": (b"a short line, a short line", 1),
        "dynamic": (text[:3000], 9),
        "stored-across-blocks": (bytes(rng.randrange(256) for _ in range(40000)), 6),
        "wide": (text[:200000], 6),
        "empty": (b"", 6),
    }
    for name, (plain, level) in streams.items():
        packer = zlib.compressobj(level, zlib.DEFLATED, -15)
        packed = packer.compress(plain) + packer.flush()
        size, scale = size_fields(len(plain))
        with open(os.path.join(folder, name), "wb") as f:
            f.write(struct.pack("<BHBB", 0, size, scale, 0) + packed)


def split_seeds():
    folder = os.path.join(FUZZ, "corpus", "fuzz_split")
    os.makedirs(folder, exist_ok=True)
    for source in SPLIT_SOURCES:
        with open(os.path.join(FUZZ, "corpus", "fuzz_unzip", source), "rb") as f:
            data = f.read()
        end = cut_split_set.find_end_record(data)
        places = set()
        for _, _, _, local, start, compressed in entries(data):
            places.update({local, local + 1, local + 29, start, start + 1, start + compressed - 5})
        directory = struct.unpack_from("<I", data, end + 16)[0]
        places.update({directory, directory + 20})
        places = sorted(p for p in places if 0 < p <= end)
        sets = [[p] for p in places] + [[a, b] for a, b in zip(places, places[1:]) if b - a > 1][:4]
        for i, cuts in enumerate(sets):
            parts = cut_split_set.cut(data, cuts)
            # The target's input: the number of parts less one, each part's length but the
            # last's, the parts.
            with open(os.path.join(folder, "%s-%d" % (source, i)), "wb") as f:
                f.write(bytes([len(parts) - 1]))
                for part in parts[:-1]:
                    f.write(struct.pack("<I", len(part)))
                for part in parts:
                    f.write(part)


def main(argv):
    fixtures = argv[1] if len(argv) > 1 else os.path.join(ROOT, "tests", "fixtures")
    legacy_seeds(fixtures)
    inflate_seeds()
    split_seeds()


if __name__ == "__main__":
    main(sys.argv)
