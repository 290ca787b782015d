#!/usr/bin/env python3
"""Builds the benchmark archives deterministically (fixed seeds, no downloads).

usage: make_corpora.py OUTDIR [--small] [--only REGEX]
--small makes every corpus 1/16 of its size, for a quick look; --only makes just the archives
whose names match.
"""
import argparse
import os
import random
import re
import subprocess
import zipfile

MiB = 1024 * 1024


def text_like(rng, size):
    words = ["".join(rng.choice("etaoinshrdlucmfwypvbgkjqxz") for _ in range(rng.randint(2, 9)))
             for _ in range(4000)]
    chunks, total = [], 0
    while total < size:
        line = " ".join(rng.choices(words, k=rng.randint(6, 14))) + ".\n"
        chunks.append(line)
        total += len(line)
    return "".join(chunks).encode()[:size]


def write_big_text(path, size):
    rng = random.Random(1)
    block = text_like(rng, 8 * MiB)
    with open(path, "wb") as f:
        left = size
        i = 0
        while left > 0:
            # Vary each block a little so the whole file is not one repeated pattern.
            piece = bytes([block[0] ^ (i & 0x1F)]) + block[1:min(left, len(block))]
            f.write(piece[:left])
            left -= len(piece[:left])
            i += 1


def write_random(path, size, seed):
    rng = random.Random(seed)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, 4 * MiB)
            f.write(rng.randbytes(n))
            left -= n


def write_text_files(seed, words_size, size_range, paths):
    """One file of text-like bytes at each path, of a size in size_range, cut from one text."""
    rng = random.Random(seed)
    words = text_like(rng, words_size)
    for path in paths:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        size = rng.randint(*size_range)
        start = rng.randint(0, len(words) - size)
        with open(path, "wb") as f:
            f.write(words[start:start + size])


def zip_files(archive, root, method):
    with zipfile.ZipFile(archive, "w", method, allowZip64=True) as z:
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames.sort()
            for name in sorted(filenames):
                full = os.path.join(dirpath, name)
                z.write(full, os.path.relpath(full, root))


def main():
    parser = argparse.ArgumentParser(
        description="Builds the benchmark archives deterministically (fixed seeds, no downloads); "
                    "an archive that is there already is kept.")
    parser.add_argument("outdir", metavar="OUTDIR", help="the folder the archives are made in")
    parser.add_argument("--small", action="store_true",
                        help="make every corpus 1/16 of its size, for a quick look")
    parser.add_argument("--only", metavar="REGEX", default="",
                        help="make just the archives whose names match")
    args = parser.parse_args()
    out = args.outdir
    scale = 16 if args.small else 1
    only = args.only
    os.makedirs(out, exist_ok=True)
    src = os.path.join(out, "src")
    os.makedirs(src, exist_ok=True)

    def step(name, fn):
        target = os.path.join(out, name)
        if os.path.exists(target) or not re.search(only, name):
            return
        print("making", name, flush=True)
        fn(target + ".part")
        os.replace(target + ".part", target)

    def text_deflated(target):
        d = os.path.join(src, "text")
        os.makedirs(d, exist_ok=True)
        write_big_text(os.path.join(d, "text.txt"), 256 * MiB // scale)
        zip_files(target, d, zipfile.ZIP_DEFLATED)

    def many_files(target):
        d = os.path.join(src, "many")
        write_text_files(2, 2 * MiB, (1024, 16 * 1024),
                         (os.path.join(d, "d%02d" % (i % 50), "s%02d" % (i % 7), "f%05d.txt" % i)
                          for i in range(20000 // scale)))
        zip_files(target, d, zipfile.ZIP_DEFLATED)

    def random_stored(target):
        d = os.path.join(src, "random")
        os.makedirs(d, exist_ok=True)
        write_random(os.path.join(d, "random.bin"), 256 * MiB // scale, 3)
        zip_files(target, d, zipfile.ZIP_STORED)

    def encrypted(kind, method="-mx=1"):
        def make(target):
            d = os.path.join(src, "crypt")
            os.makedirs(d, exist_ok=True)
            f = os.path.join(d, "crypt.bin")
            if not os.path.exists(f):
                write_big_text(f, 128 * MiB // scale)
            subprocess.run(["7z", "a", "-tzip", "-mem=" + kind, "-pbench", method, target, f],
                           check=True, stdout=subprocess.DEVNULL)
        return make

    def updater_package(target):
        # An update of a program: 5,400 small files in 60 folders (not scaled: the count is the
        # point, the bytes are few).
        d = os.path.join(src, "package")
        write_text_files(6, 1 * MiB, (200, 8 * 1024),
                         (os.path.join(d, "f%02d" % (i % 60), "r%04d.dat" % i) for i in range(5400)))
        zip_files(target, d, zipfile.ZIP_DEFLATED)

    def empty_entries(count):
        def make(target):
            rng = random.Random(4)
            names = ["e%07d_%04x.dat" % (i, rng.randrange(65536)) for i in range(count)]
            rng.shuffle(names)
            with zipfile.ZipFile(target, "w", zipfile.ZIP_STORED, allowZip64=True) as z:
                for n in names:
                    z.writestr(zipfile.ZipInfo(n, (2020, 1, 1, 0, 0, 0)), b"")
        return make

    step("1-text-deflated.zip", text_deflated)
    step("2-many-files.zip", many_files)
    step("3-random-stored.zip", random_stored)
    step("4-aes256.zip", encrypted("AES256"))
    step("4-zipcrypto.zip", encrypted("ZipCrypto"))
    # Stored, so that the cipher, the authentication and the output path set the time, not inflate.
    step("4-aes256-stored.zip", encrypted("AES256", "-mm=Copy"))
    for count in (10000, 200000, 1000000):
        step("5-entries-%d.zip" % (count // scale), empty_entries(count // scale))
    step("6-updater-package.zip", updater_package)


if __name__ == "__main__":
    main()
