#!/usr/bin/env bash
# Repair results on the test corpus next to those of the usual tools on the same damaged files:
# `kirovel2 repair` against `zip -FF` for the ZIP-family documents and against a `qpdf` rewrite
# for the PDF files. An output counts only when an independent reader opens it: unzip -t plus
# an XML parse of [Content_Types].xml (office documents), qpdf --check (PDF; its warnings are
# tolerated for the shared qpdf test files, which keep damage inside their objects).
# Usage: bench/repair_compare.sh CORPUS_DIR [KIROVEL2]   (CORPUS_DIR: the fixture folder of
# tests/fixtures/make_repair_corpus.sh, e.g. build/test/fixtures/make_repair_corpus)
set -uo pipefail
corpus=$1
cli=${2:-$(dirname "$0")/../build/test/kirovel2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

opensDoc() {
  unzip -tqq "$1" >/dev/null 2>&1 || return 1
  case $1 in *.zip) return 0 ;; esac
  python3 -c 'import sys,zipfile,xml.dom.minidom as m; m.parseString(zipfile.ZipFile(sys.argv[1]).read("[Content_Types].xml"))' "$1" 2>/dev/null
}
opensPDF() {  # FILE CORPUS
  qpdf --check "$1" >/dev/null 2>&1
  local rc=$?
  [ $rc -eq 0 ] || { [ $rc -eq 3 ] && [ "$2" = pdf-testdata ]; }
}

declare -A ours theirs total
while IFS=$'\t' read -r name ext corp expect note; do
  case $corp in zipdoc | pdf-real | pdf-testdata) ;; *) continue ;; esac
  in=$corpus/dmg/$name
  total[$corp]=$((${total[$corp]:-0} + 1))
  # kirovel2 repair
  rm -rf "$work/k"
  "$cli" repair "$in" --out "$work/k" --quiet --json </dev/null >"$work/k.json" 2>/dev/null
  saved=$(python3 -c 'import json,sys; l=[json.loads(x) for x in open(sys.argv[1])]; print(l[0].get("saved","") if l else "")' "$work/k.json")
  ok=0
  if [ -n "$saved" ]; then
    if [ "$ext" = pdf ]; then opensPDF "$saved" "$corp" && ok=1; else opensDoc "$saved" && ok=1; fi
  fi
  ours[$corp]=$((${ours[$corp]:-0} + ok))
  # the usual tool
  ok=0
  out=$work/t.$ext
  rm -f "$out"
  if [ "$ext" = pdf ]; then
    qpdf "$in" "$out" >/dev/null 2>&1 </dev/null
    [ -s "$out" ] && opensPDF "$out" "$corp" && ok=1
  else
    yes | zip -FF "$in" --out "$out" >/dev/null 2>&1
    [ -s "$out" ] && opensDoc "$out" && ok=1
  fi
  theirs[$corp]=$((${theirs[$corp]:-0} + ok))
done <"$corpus/cases.tsv"

printf '%-13s %6s %16s %22s\n' corpus files "kirovel2 opens" "zip -FF / qpdf opens"
for c in zipdoc pdf-real pdf-testdata; do
  printf '%-13s %6d %16d %22d\n' "$c" "${total[$c]:-0}" "${ours[$c]:-0}" "${theirs[$c]:-0}"
done
