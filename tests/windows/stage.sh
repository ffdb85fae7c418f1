#!/usr/bin/env bash
# The Windows stage: cross-builds kirovel2.exe (scripts/build-windows, libraries cached under
# build/) and runs it under wine against what the Linux build answers:
#   1. scripts/cli-outputs over the DFTT images, every byte equal to tests/golden/cli/ (only the
#      spelling of the two scratch folders differs: Z:\dev\shm\... instead of /dev/shm/...);
#   2. recover of a FAT32 image with Korean and Japanese names, a deleted file included: the
#      same names, bytes and modification times as the Linux build's recovery (mtools cannot
#      write a name outside the BMP, so the emoji in one name is lost when the image is made);
#   3. repairs (a truncated JPEG named with an emoji, damaged PDFs, a video rebuilt with --ref):
#      the same lines, the same repaired bytes;
#   4. backup list / show / export of a phone-backup folder: the same output and files;
#   5. the drives wine offers: listed with a file system and a size, and opened as a scan source
#      or refused with the administrator message;
#   6. the application (kirovel2-app.exe) serving the page: a scan through its bindings with a
#      Z:\ path equal to the Linux host's, and the whole browser suite against it;
#   7. scripts/package-windows: the release zip with both programs, the README and the licences.
# Usage: stage.sh LINUX_KIROVEL2 WORKDIR. Exit 77 (skipped) only when wine cannot be installed.
set -uo pipefail
linux=$(realpath "$1")
work=$2
src=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$work"
work=$(realpath "$work")
fail=0
bad() { echo "FAIL: $*" >&2; fail=1; }
# same A B WHAT: the two files are equal, else a failure naming WHAT with the first differences.
same() { cmp -s "$1" "$2" || { bad "$3"; diff "$1" "$2" | head -"${4:-10}" >&2; }; }

# --- wine ------------------------------------------------------------------------------------------
if ! command -v wine >/dev/null; then
  SUDO=
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  for _ in $(seq 600); do pgrep -x 'apt-get|dpkg|apt' >/dev/null || break; sleep 1; done
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends wine wine64 >&2 \
    || true
fi
if ! command -v wine >/dev/null; then
  echo "SKIP: wine cannot be installed" >&2
  exit 77
fi

# --- the program -------------------------------------------------------------------------------------
t0=$(date +%s)
if ! KV_WIN_QUIET=1 "$src/scripts/build-windows" >"$work/build.log" 2>&1; then
  tail -60 "$work/build.log" >&2
  echo "FAIL: scripts/build-windows" >&2
  exit 1
fi
exe=$src/build/windows/kirovel2.exe
echo "built $exe in $(($(date +%s) - t0)) s" >&2

# A static 64-bit PE that needs no DLL beyond Windows' own.
if ! objdump -f "$exe" | grep -q 'file format pei-x86-64'; then bad "not a 64-bit PE"; fi
imports=$(objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
for d in $imports; do
  case $d in
    kernel32.dll | user32.dll | advapi32.dll | shell32.dll | ole32.dll | bcrypt.dll | ws2_32.dll | msvcrt.dll | \
      api-ms-win-*.dll | shlwapi.dll | crypt32.dll | gdi32.dll | mswsock.dll) ;;
    *) bad "imports $d" ;;
  esac
done

export WINEPREFIX=$src/build/windows/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export TZ=UTC LC_ALL=C.UTF-8
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >"$work/wineboot.log" 2>&1 || true
fi
win=$work/kirovel2-wine
rm -f "$work/wine-retries.log"
# Under load wine now and then fails to start a program at all: exit status 1 before it has
# printed a byte. The program itself never ends so (every failure of its own says why), so such
# a start is tried once more; the retry is logged.
cat >"$win" <<EOF
#!/bin/sh
o=\$(mktemp) e=\$(mktemp)
for try in 1 2; do
  wine '$exe' "\$@" >"\$o" 2>"\$e"
  rc=\$?
  [ \$rc = 1 ] && [ ! -s "\$o" ] && [ ! -s "\$e" ] && [ \$try = 1 ] || break
  echo "wine did not start kirovel2.exe \$*; once more" >>'$work/wine-retries.log'
done
cat "\$o"
cat "\$e" >&2
rm -f "\$o" "\$e"
exit \$rc
EOF
chmod +x "$win"
t1=$(date +%s)

# --- 1. the golden command-line outputs ------------------------------------------------------------------
imgs=$work/images
rm -rf "$imgs" "$work/dftt"
mkdir -p "$imgs" "$work/dftt"
for z in 5-fat-daylight:daylight.dd 6-undel-fat:6-fat-undel.dd 7-undel-ntfs:7-ntfs-undel.dd \
  8-jpeg-search:8-jpeg-search.dd 9-fat-label:9-fat-label.dd 1-extend-part:ext-part-test-2.dd; do
  unzip -q -o "$src/../shared/testdata/dftt/${z%%:*}.zip" -d "$work/dftt/${z%%:*}"
  f=$(find "$work/dftt/${z%%:*}" -name "${z#*:}" | head -1)
  [ -n "$f" ] && ln -s "$f" "$imgs/${z#*:}" || bad "DFTT image ${z#*:} missing"
done
KV_OUTPUTS_NO_DEVICES=1 "$src/scripts/cli-outputs" "$win" "$imgs" "$work/golden-out"
# Windows spells the scratch folders Z:\dev\shm\kv-cli-outputs.XXXXXX and Z:\...\images, and
# joins names to them with "\"; the rest of each line must be as on Linux.
python3 - "$work/golden-out" "$imgs" <<'PY'
import os, re, sys
out, imgs = sys.argv[1], sys.argv[2]
def folder(unix):
    return re.escape("Z:" + unix.replace("/", "\\"))
rules = [(folder("/dev/shm/") + r"kv-cli-outputs\.[A-Za-z0-9]+", "WORK"), (folder(imgs), "IMAGES")]
for name in os.listdir(out):
    p = os.path.join(out, name)
    t = open(p, encoding="utf-8", errors="surrogateescape", newline="").read()
    for pat, ph in rules:
        # Plain text, then JSON text (each backslash doubled).
        t = re.sub(pat + r'((?:\\[^\\\s"]+)*)', lambda m: ph + m.group(1).replace("\\", "/"), t)
        jpat = pat.replace(r"\\", r"\\\\")
        t = re.sub(jpat + r'((?:\\\\[^\\\s"]+)*)', lambda m: ph + m.group(1).replace("\\\\", "/"), t)
    # A path the program joined to a folder given with "/" carries Windows' own separator from
    # there on: WORK/rec\RecoveryList.csv reads WORK/rec/RecoveryList.csv.
    t = re.sub(r'((?:WORK|IMAGES)(?:/[^\\\s"]+)*)((?:\\[^\\\s"]+)+)', lambda m: m.group(1) + m.group(2).replace("\\", "/"), t)
    open(p, "w", encoding="utf-8", errors="surrogateescape", newline="").write(t)
PY
n=0
for g in "$src"/tests/golden/cli/*; do
  b=$(basename "$g")
  n=$((n + 1))
  if [ ! -f "$work/golden-out/$b" ]; then bad "golden: $b not written"; continue; fi
  same "$g" "$work/golden-out/$b" "golden: $b differs"
done
for o in "$work"/golden-out/*; do [ -f "$src/tests/golden/cli/$(basename "$o")" ] || bad "golden: extra output $(basename "$o")"; done
echo "golden outputs compared: $n files" >&2

# --- 2. non-ASCII names through a recovery ---------------------------------------------------------------
fat=$work/names
rm -rf "$fat"
mkdir -p "$fat/in"
(
  cd "$fat" || exit 1
  export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0
  mkfs.fat -C -F 32 -n NAMES names.img 40960 >/dev/null
  printf '사진 설명\n' >in/a
  head -c 70000 /dev/urandom >in/b
  head -c 3000 /dev/urandom >in/c
  head -c 5000 /dev/urandom >in/d
  head -c 1234 /dev/urandom >in/e
  # Times of their own (mcopy -m keeps them), so that a recovery that sets none is seen.
  touch -d '2021-03-04 05:06:08' in/*
  mmd -i names.img "::/한국어 폴더" "::/日本語"
  mcopy -i names.img -m in/a "::/한국어 폴더/메모장.txt"
  mcopy -i names.img -m in/b "::/日本語/写真データ.bin"
  mcopy -i names.img -m in/c "::/😀 emoji 파일.dat"
  mcopy -i names.img -m in/d "::/삭제된 문서.dat"
  mcopy -i names.img -m in/e "::/plain.txt"
  mdel -i names.img "::/삭제된 문서.dat"
) || bad "could not build the FAT32 image with non-ASCII names"
"$linux" recover "$fat/names.img" --out "$fat/linux" --all --lang ko >"$fat/linux.out" 2>"$fat/linux.err" || bad "Linux recover failed"
"$win" recover "$fat/names.img" --out "$fat/windows" --all --lang ko >"$fat/windows.out" 2>"$fat/windows.err" || bad "Windows recover failed"
listing() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum && find . -type f -printf '%TY-%Tm-%Td %TH:%TM %p\n' | sort); }
listing "$fat/linux" >"$fat/linux.list"
listing "$fat/windows" >"$fat/windows.list"
same "$fat/linux.list" "$fat/windows.list" "recovered names, bytes or times differ" 20
for want in "메모장.txt" "写真データ.bin" "emoji 파일.dat" "삭제된 문서.dat"; do
  grep -q "$want" "$fat/windows.list" || bad "recovered name $want missing"
done
same "$fat/linux.out" "$fat/windows.out" "recover stdout differs"

# --- 3. repairs -------------------------------------------------------------------------------------------
rep=$work/repair
rm -rf "$rep"
mkdir -p "$rep/in"
convert -size 640x480 plasma:fractal -quality 90 "$rep/in/photo.jpg" 2>/dev/null || bad "could not make a JPEG"
head -c 30000 "$rep/in/photo.jpg" >"$rep/in/잘린 사진 😀.jpg"
for p in bad1.pdf bad-xref.pdf; do cp "$src/../shared/testdata/pdf/$p" "$rep/in/"; done
mkdir -p "$rep/video"
if bash "$src/tests/fixtures/make_video_rebuild.sh" "$rep/video" >/dev/null 2>&1; then
  read -r _ vdam vref _ < <(sed -n 2p "$rep/video/cases.tsv")
  [ -n "${vdam:-}" ] || read -r _ vdam vref _ < <(head -1 "$rep/video/cases.tsv")
else
  bad "could not make the videos"
fi
for side in linux windows; do
  bin=$linux
  [ $side = windows ] && bin=$win
  mkdir -p "$rep/$side"
  (cd "$rep/in" && "$bin" repair "잘린 사진 😀.jpg" bad1.pdf bad-xref.pdf --out "$rep/$side" --json --lang en) \
    >"$rep/$side.out" 2>"$rep/$side.err"
  echo "rc=$?" >>"$rep/$side.out"
  if [ -n "${vdam:-}" ]; then
    (cd "$rep/video" && "$bin" repair "$vdam" --ref "$vref" --out "$rep/$side-video" --json --lang en) \
      >>"$rep/$side.out" 2>>"$rep/$side.err"
    echo "rc=$?" >>"$rep/$side.out"
  fi
  # Saved paths are absolute; only the names and bytes are compared.
  sed -E -i 's#"(saved|out|path)": *"[^"]*[/\\]([^/\\"]+)"#"\1": "\2"#g' "$rep/$side.out"
  # The list names each copy by its absolute path (with the system's separator): the names and
  # everything else on its lines must agree.
  for csv in "$rep/$side"/*/*.csv "$rep/$side-video"/*/*.csv; do
    [ -f "$csv" ] && sed -E 's#[^,]*[/\\]([^/\\,]+_repaired\.[A-Za-z0-9]+),#\1,#' "$csv" >"$csv.names" && rm "$csv"
  done
  (cd "$rep" && find "$side" "$side-video" -type f -print0 2>/dev/null | sort -z | xargs -0 -r sha256sum | sed -E "s#  $side(-video)?/[^/]+/#  #") \
    >"$rep/$side.files"
done
same "$rep/linux.out" "$rep/windows.out" "repair output differs"
same "$rep/linux.files" "$rep/windows.files" "repaired files differ"
[ -s "$rep/windows.files" ] || bad "no repaired files"

# --- 4. a phone backup ----------------------------------------------------------------------------------
bk=$work/backup
rm -rf "$bk"
mkdir -p "$bk"
bash "$src/tests/fixtures/make_backup.sh" "$bk" >/dev/null 2>&1 || bad "could not make the backup folder"
dev=$(ls -d "$bk"/root/0000* 2>/dev/null | head -1)
for side in linux windows; do
  bin=$linux
  [ $side = windows ] && bin=$win
  {
    (cd "$bk/root" && "$bin" backup list . --json --lang en)
    echo "rc=$?"
    (cd "$bk/root" && "$bin" backup show "$(basename "$dev")" --files all --messages --contacts --notes --calls --lang en)
    echo "rc=$?"
    # The export folder is made in a folder of each side's own and named with the time.
    (cd "$bk/root" && "$bin" backup export "$(basename "$dev")" --out "$bk/$side" --lang en) 2>&1 \
      | sed -E 's#"dest":"[^"]*[/\\]([^/\\"]*)_[0-9]{8}_[0-9]{6}"#"dest":"\1"#'
    echo "rc=$?"
  } >"$bk/$side.out" 2>"$bk/$side.err"
  # The export folder is named with the time of the export.
  (cd "$bk/$side" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum | sed -E 's#^([0-9a-f]+  )\./[^/]+/#\1./EXPORT/#') \
    >"$bk/$side.files"
done
same "$bk/linux.out" "$bk/windows.out" "backup output differs"
same "$bk/linux.files" "$bk/windows.files" "exported backup files differ"
[ -s "$bk/windows.files" ] || bad "backup export wrote nothing"

# --- 5. drives and volumes ---------------------------------------------------------------------------
# Wine offers C: (its drive_c) and Z: (the Unix root) at least, each with a file system and a
# size. Reading a drive raw needs administrator rights and a real device, which wine may or may
# not grant: opening a drive letter as a scan source either works or is refused with the
# translated message (exit code 1), never a crash. --size keeps a scan that does open short.
dv=$work/devices
rm -rf "$dv"
mkdir -p "$dv"
"$win" devices --json --lang en >"$dv/devices.json" 2>"$dv/devices.err"
rc=$?
[ $rc -eq 0 ] || { bad "devices --json: exit $rc"; head -5 "$dv/devices.err" >&2; }
python3 - "$dv/devices.json" <<'PY' || bad "devices --json: C: and Z: not listed with a file system and a size"
import json, sys
vols = {v["letter"]: v for v in json.load(open(sys.argv[1], encoding="utf-8"))["vols"]}
for letter in ("C:", "Z:"):
    v = vols.get(letter)
    if not v or not v["fs"] or v["fs"] == "RAW" or v["size"] <= 0 or v["free"] < 0:
        sys.exit(f"{letter}: {v}")
PY
for letter in C Z; do
  "$win" scan "$letter:\\" --size 1048576 --lang en >"$dv/scan-$letter.out" 2>"$dv/scan-$letter.err"
  rc=$?
  case $rc in
    0) ;;
    1) grep -q "Cannot open drive $letter:.*(administrator rights required)" "$dv/scan-$letter.err" \
         || { bad "scan $letter: exit 1 without the administrator message"; head -5 "$dv/scan-$letter.err" >&2; } ;;
    *) bad "scan $letter: exit $rc"; head -5 "$dv/scan-$letter.err" >&2 ;;
  esac
done
# --- 6. the application, hosted by the Windows program ------------------------------------------------
# kirovel2-app.exe serves the page from under wine: the address and its token, a scan started
# through the page's bindings with a Z:\ image path finding what the Linux host finds, and the
# whole browser suite (open through the chooser, scan, browse, preview, save byte for byte, ten
# languages, sessions, repairs, a phone backup) driven from this machine's Chromium with the
# paths typed as Z:\ paths.
appexe=$src/build/windows/kirovel2-app.exe
[ -f "$appexe" ] || bad "kirovel2-app.exe not built"
grep -q 'requireAdministrator' "$appexe" || bad "kirovel2-app.exe does not ask for administrator rights"
grep -q 'requireAdministrator' "$exe" && bad "kirovel2.exe asks for administrator rights"
appdata=$(winepath -u "$(wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')" 2>/dev/null)
[ -n "$appdata" ] || bad "no %APPDATA% under wine"
appwin=$work/kirovel2-app-wine
# Every start is a first start: the settings the page changed last time are gone, so the
# language comes from the Windows display language, which wine takes from LANG (ko_KR.UTF-8,
# generated by scripts/setup; wine also names this machine's files in that locale's UTF-8).
locale -a 2>/dev/null | grep -qix 'ko_KR.utf8' || bad "no ko_KR.UTF-8 locale (scripts/setup test makes it)"
{
  echo '#!/bin/sh'
  printf "rm -rf '%s/Kirovel2'\n" "$appdata"
  printf "exec env -u LC_ALL -u LC_MESSAGES LANG=ko_KR.UTF-8 wine '%s' \"\$@\"\n" "$appexe"
} >"$appwin"
chmod +x "$appwin"
zpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
for img in 6-fat-undel.dd 7-ntfs-undel.dd; do
  [ -e "$imgs/$img" ] || continue
  p=$(realpath "$imgs/$img")
  # Both hosts in Korean: the phase names are compared too.
  mkdir -p "$work/linux-config"
  env -u LC_ALL -u LC_MESSAGES LANG=ko_KR.UTF-8 XDG_CONFIG_HOME="$work/linux-config" \
    python3 "$src/tests/windows/rpc_scan.py" "$p" -- "$linux" >"$work/rpc-linux-$img.json" 2>"$work/rpc-linux-$img.err" \
    || bad "page host scan of $img (Linux)"
  python3 "$src/tests/windows/rpc_scan.py" "$(zpath "$p")" -- "$appwin" >"$work/rpc-windows-$img.json" 2>"$work/rpc-windows-$img.err" \
    || { bad "page host scan of $img (Windows)"; tail -5 "$work/rpc-windows-$img.err" >&2; }
  python3 - "$work/rpc-linux-$img.json" "$work/rpc-windows-$img.json" "$img" <<'PY' || bad "page host scan of $img differs"
import json, sys
a, b = (json.load(open(f)) for f in sys.argv[1:3])
ok = b["page"] == 200 and b["pageHtml"] and b["wrongToken"] == 403 and isinstance(b["appInfo"].get("admin"), bool)
ok = ok and b["lang"] == "ko" and b["err"] == "" and b["total"] and b["total"] == a["total"] and b["names"] == a["names"]
ok = ok and b["found"] == a["found"] and b["phase"] == a["phase"] and b["source"] == a["source"]
# The chooser starts above the drives ("This PC"); a drive's root goes back up to them.
top, drive = b["top"], b.get("drive", {})
ok = ok and top["path"] == "" and not top["up"] and "C:\\" in top["dirs"] and "Z:\\" in top["dirs"]
ok = ok and drive.get("path") == top["dirs"][-1] and drive.get("parent") == "" and drive.get("up") is True
if not ok:
    print(json.dumps({k: b[k] for k in b if k != "names"}, ensure_ascii=False), file=sys.stderr)
print("%s: Linux %s files, Windows %s (%s)" % (sys.argv[3], a["total"], b["total"], b["phase"]), file=sys.stderr)
sys.exit(0 if ok else 1)
PY
done
if command -v chromium >/dev/null || [ -n "${KV_CHROMIUM:-}" ]; then
  # Its own build folder: the Linux browser suite may be running beside it.
  bash "$src/tests/e2e/run.sh" "$appwin" "$work" --host-paths wine --out "$work/e2e-screens" >"$work/e2e.log" 2>&1
  rc=$?
  if [ $rc = 0 ]; then
    grep 'browser suite passed' "$work/e2e.log" >&2
  elif [ $rc = 77 ]; then
    echo "page under wine skipped: $(tail -1 "$work/e2e.log")" >&2
  else
    tail -30 "$work/e2e.log" >&2
    bad "the browser suite against the Windows program"
  fi
else
  echo "page under wine skipped: no Chromium" >&2
fi

# --- 7. the release package ---------------------------------------------------------------------------
if zip=$("$src/scripts/package-windows" --no-build 2>"$work/package.err"); then
  python3 - "$zip" <<'PY' || bad "release package contents"
import sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
top = names[0].split("/")[0]
want = ["kirovel2.exe", "kirovel2-app.exe", "README.md", "NOTICE.txt"] + ["licenses/%s.txt" % l for l in (
    "libdeflate", "libjpeg-turbo", "libpng1.6", "giflib", "libwebp", "libzip", "re2", "libxml2", "cpp-httplib",
    "libz-mingw-w64-dev", "mingw-w64-common", "gcc-mingw-w64-base", "nlohmann-json3-dev", "libcli11-dev")]
gone = [w for w in want if top + "/" + w not in names]
print("package %s: %d files%s" % (sys.argv[1].rsplit("/", 1)[-1], len(names), ", missing " + " ".join(gone) if gone else ""), file=sys.stderr)
sys.exit(1 if gone or not top.startswith("Kirovel2-") or not top.endswith("-win64") else 0)
PY
else
  cat "$work/package.err" >&2
  bad "scripts/package-windows"
fi

[ -f "$work/wine-retries.log" ] && cat "$work/wine-retries.log" >&2
echo "wine checks took $(($(date +%s) - t1)) s" >&2
exit $fail
