#!/usr/bin/env bash
# The browser suite: installs playwright-core (npm ci, pinned by package-lock.json) into the
# build folder, builds its NTFS image, damaged files and phone backup, then drives the page in
# headless Chromium through suite.mjs. Exits 77 (skipped) only when Chromium or node cannot be found.
# Usage: run.sh KIROVEL2 BUILD_DIR [SUITE_OPTIONS...] (given first, they win over the defaults).
set -euo pipefail
bin=${1:?usage: run.sh KIROVEL2 BUILD_DIR}
build=${2:?usage: run.sh KIROVEL2 BUILD_DIR}
shift 2
here=$(cd "$(dirname "$0")" && pwd)

chromium=${KV_CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
if [ -z "$chromium" ]; then
  echo "SKIP: Chromium is not installed; 'scripts/setup test' installs Debian's chromium"
  exit 77
fi
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "SKIP: node and npm are not installed; 'scripts/setup test' installs them"
  exit 77
fi

work="$build/e2e"
mkdir -p "$work"
if ! cmp -s "$here/package-lock.json" "$work/package-lock.json" || [ ! -d "$work/node_modules/playwright-core" ]; then
  cp "$here/package.json" "$here/package-lock.json" "$work/"
  (cd "$work" && npm ci --no-audit --no-fund --loglevel=error)
fi

# fixture SCRIPT DIR [ARGS]: builds a fixture into DIR once per version of its script.
fixture() {
  local script="$here/../fixtures/$1" dir=$2
  shift 2
  local stamp
  stamp=$(cat "$script" <(echo "$*") | sha256sum | cut -c1-16)
  if [ "$(cat "$dir/.stamp" 2>/dev/null)" != "$stamp" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    bash "$script" "$dir" "$@"
    echo "$stamp" > "$dir/.stamp"
  fi
}
fixture make_page_ntfs.sh "$build/fixtures/make_page_ntfs"
fixture make_page_repair.sh "$build/fixtures/e2e_repair"
fixture make_backup.sh "$build/fixtures/e2e_backup" page

exec node "$here/suite.mjs" "$@" --bin "$bin" --chromium "$chromium" --modules "$work/node_modules" \
  --fixture "$build/fixtures/make_page_ntfs" --repair "$build/fixtures/e2e_repair" \
  --backup "$build/fixtures/e2e_backup" --out "$build/e2e-screens"
