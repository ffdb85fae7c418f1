#!/usr/bin/env bash
# Builds the benchmark volume with the real tools (mkntfs, ntfs-3g); needs root.
#
# The default volume is shaped like a used system disk, which is what a found file's memory
# depends on: NFILES (default 200,000) files under Users\uN\dirNNNNN\file_NNNNNNN.ext, in
# folders of 1 to 79 files, with a mix of extensions (names too long to sit inside a string
# object); about 20 % hold a few hundred bytes (resident), 70 % one or two clusters of their
# own and 10 % three to five clusters written so that they lie in pieces, half of them with
# a hole (sparse);
# one file in three is deleted afterwards. Sizes and folder breaks come from a fixed hash, so
# every build is the same volume.  → OUTDIR/users.img (3 GiB, about 1.5 GiB of it written)
#
# --flat builds the older volume instead: folders \dNNNN of 1,000 files fileNNNNNN.txt, empty
# or resident, one in ten deleted.  → OUTDIR/big.img (1 GiB)
#
# Creating files through FUSE is the slow part (several minutes for 200,000), so one process
# makes them all without a shell per file.
# Usage: make_big_ntfs.sh [--flat] OUTDIR [NFILES]
set -euo pipefail
layout=users
if [ "${1:-}" = --flat ]; then layout=flat; shift; fi
out=${1:?usage: make_big_ntfs.sh [--flat] OUTDIR [NFILES]}
n=${2:-200000}
mkdir -p "$out"
if [ "$layout" = flat ]; then img="$out/big.img"; size=1G; else img="$out/users.img"; size=3G; fi
mnt=$(mktemp -d)
cleanup() { mountpoint -q "$mnt" && umount "$mnt"; rmdir "$mnt" 2>/dev/null || true; }
trap cleanup EXIT
rm -f "$img"
truncate -s "$size" "$img"
mkntfs -F -Q -q "$img" >/dev/null 2>&1
ntfs-3g -o noatime "$img" "$mnt"
python3 - "$mnt" "$n" "$layout" <<'PY'
import os, sys
mnt, n, layout = sys.argv[1], int(sys.argv[2]), sys.argv[3]

if layout == "flat":
    for i in range(n):
        d = os.path.join(mnt, f"d{i // 1000:04d}")
        if i % 1000 == 0: os.mkdir(d)
        fd = os.open(os.path.join(d, f"file{i:06d}.txt"), os.O_CREAT | os.O_WRONLY, 0o644)
        if i % 3 == 0: os.write(fd, b"x" * (i % 200))
        os.close(fd)
    for i in range(0, n, 10):
        os.remove(os.path.join(mnt, f"d{i // 1000:04d}", f"file{i:06d}.txt"))
    sys.exit(0)

def mix(x):  # a fixed 32-bit hash: the same volume on every build
    x = (x * 0x9E3779B1 + 0x7F4A7C15) & 0xFFFFFFFF
    x ^= x >> 15
    x = (x * 0x85EBCA77) & 0xFFFFFFFF
    return x ^ (x >> 13)

exts = ["jpg"] * 6 + ["png", "png", "pdf", "pdf", "docx", "docx", "txt", "txt", "xlsx", "mp3",
                      "mp4", "zip", "hwp", "html"]
CL = 4096
users = os.path.join(mnt, "Users")
os.mkdir(users)
for u in range(8): os.mkdir(os.path.join(users, f"u{u}"))
paths = []
d, left, folder = -1, 0, None
for i in range(n):
    if left == 0:
        d += 1
        left = 1 + mix(d + 1000003) % 79
        folder = os.path.join(users, f"u{d % 8}", f"dir{d:05d}")
        os.mkdir(folder)
    left -= 1
    h = mix(i)
    p = os.path.join(folder, f"file_{i:07d}.{exts[(i * 7 + d) % len(exts)]}")
    paths.append(p)
    fd = os.open(p, os.O_CREAT | os.O_WRONLY, 0o644)
    r = h % 100
    if r < 20:
        os.write(fd, bytes([65 + i % 26]) * (h >> 8 & 511))
        os.close(fd)
    elif r < 90:
        os.write(fd, bytes([97 + i % 26]) * (CL * (1 + (h >> 8) % 2) - (h >> 12) % 1000))
        os.close(fd)
    else:
        # Written back to front, cluster by cluster, ntfs-3g places the pieces apart; half
        # of these keep their second cluster as a hole (sparse).
        pieces = 2 + (h >> 9) % 3
        for k in reversed(range(pieces + 1)):
            if k == 1 and h >> 8 & 1: continue
            os.lseek(fd, k * CL, os.SEEK_SET)
            os.write(fd, bytes([48 + k]) * CL)
        os.close(fd)
for i in range(2, n, 3):
    os.remove(paths[i])
PY
umount "$mnt"
