#!/usr/bin/env bash
# The quick scan and listing against an oracle, in one run, on the 200,000-file NTFS volume
# shaped like a used disk (make_big_ntfs.sh builds it when IMAGE does not exist; that needs root
# and ntfs-3g; its --flat volume of tiny files gives figures comparable with older runs):
#   - `kirovel2 scan IMAGE --quiet` and `scan IMAGE --json` wall time, RUNS runs each;
#   - The Sleuth Kit's `fls -r -p -d` on the same image when it is installed, and the ratio
#     of its time to ours (--json, the listing both produce);
#   - rows per second of the --json listing: rows over the time --json adds to --quiet;
#   - peak resident memory per found file: /usr/bin/time's %M of `scan --json` minus that of a
#     scan of a tiny NTFS volume, over the number of rows listed.
# Figures are printed, never checked. Usage: bench/quick_scan.sh KIROVEL2 [IMAGE] [RUNS]
set -euo pipefail
bin=${1:?usage: quick_scan.sh KIROVEL2 [IMAGE] [RUNS]}
img=${2:-${TMPDIR:-/tmp}/kv-bench/users.img}
runs=${3:-3}
here=$(cd "$(dirname "$0")" && pwd)
[ -f "$img" ] || "$here/make_big_ntfs.sh" "$(dirname "$img")"
[ -x /usr/bin/time ] || { echo "quick_scan: /usr/bin/time is needed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tiny="$work/tiny.img"
truncate -s 16M "$tiny"
mkntfs -F -Q -q "$tiny" >/dev/null 2>&1

# secs and peak KiB of one command, stdout to $work/out.
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >"$work/out" 2>/dev/null || true
  cat "$work/time"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

"$bin" scan "$img" --quiet >/dev/null 2>&1 || true  # warm the page cache
base=$(measure "$bin" scan "$tiny" --json --quiet | awk '{print $2}')
echo "image                $img"
echo "baseline peak RSS    ${base} KiB (tiny NTFS volume)"

: >"$work/quiet" ; : >"$work/json" ; : >"$work/fls" ; : >"$work/rss"
for i in $(seq "$runs"); do
  read -r tq _ < <(measure "$bin" scan "$img" --quiet)
  read -r tj kb < <(measure "$bin" scan "$img" --json --quiet)
  rows=$(wc -l <"$work/out")
  echo "$tq" >>"$work/quiet"
  echo "$tj" >>"$work/json"
  per=$(awk -v kb="$kb" -v b="$base" -v n="$rows" 'BEGIN {printf "%.0f", (kb - b) * 1024 / n}')
  echo "$per" >>"$work/rss"
  line="run $i: scan --quiet ${tq} s, scan --json ${tj} s (${rows} rows, peak ${kb} KiB, ${per} B/file)"
  if command -v fls >/dev/null; then
    read -r tf _ < <(measure fls -r -p -d "$img")
    echo "$tf" >>"$work/fls"
    line+=", fls -r -p -d ${tf} s ($(wc -l <"$work/out") deleted)"
  fi
  echo "$line"
done

tq=$(median <"$work/quiet"); tj=$(median <"$work/json")
echo "median scan --quiet  ${tq} s"
echo "median scan --json   ${tj} s"
awk -v q="$tq" -v j="$tj" -v n="$rows" 'BEGIN { if (j > q) printf "json rows/s          %.0f (rows over the time --json adds)\n", n / (j - q); else print "json rows/s          (listing below timer resolution)" }'
echo "peak RSS per file    $(median <"$work/rss") B above the baseline"
if [ -s "$work/fls" ]; then
  tf=$(median <"$work/fls")
  awk -v f="$tf" -v j="$tj" 'BEGIN { printf "median fls -r -p -d  %s s\nratio fls / --json   %.1fx\n", f, f / j }'
else
  echo "fls                  not installed (apt-get install sleuthkit); no ratio"
fi
