#!/usr/bin/env bash
# Builds the benchmark volume: a 1 GiB NTFS image holding NFILES (default 200,000) tiny files
# in folders of 1,000, one in ten of them deleted afterwards. Made by the real tools (mkntfs,
# ntfs-3g); creating files through FUSE is the slow part, so files are empty or a few bytes
# (resident) and made by one process without a shell per file. Needs root.
# Usage: make_big_ntfs.sh OUTDIR [NFILES]   → OUTDIR/big.img
set -euo pipefail
out=${1:?usage: make_big_ntfs.sh OUTDIR [NFILES]}
n=${2:-200000}
mkdir -p "$out"
img="$out/big.img"
mnt=$(mktemp -d)
cleanup() { mountpoint -q "$mnt" && umount "$mnt"; rmdir "$mnt" 2>/dev/null || true; }
trap cleanup EXIT
rm -f "$img"
truncate -s 1G "$img"
mkntfs -F -Q -q "$img" >/dev/null 2>&1
ntfs-3g -o noatime "$img" "$mnt"
python3 - "$mnt" "$n" <<'PY'
import os, sys
mnt, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(mnt, f"d{i // 1000:04d}")
    if i % 1000 == 0: os.mkdir(d)
    fd = os.open(os.path.join(d, f"file{i:06d}.txt"), os.O_CREAT | os.O_WRONLY, 0o644)
    if i % 3 == 0: os.write(fd, b"x" * (i % 200))
    os.close(fd)
for i in range(0, n, 10):
    os.remove(os.path.join(mnt, f"d{i // 1000:04d}", f"file{i:06d}.txt"))
PY
umount "$mnt"
