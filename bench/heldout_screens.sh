#!/usr/bin/env bash
# Recognition on generated screens in fonts and a layout that repairs were not fitted to: renders
# the tuning and held-out sets (tests/fixtures/generate_screens.py), scans each screen with
# scan-image, asking for the screen's keywords as a parent would, and reports per set the items
# found (IoU >= 0.5 with the planted box), the exact readings, the reports that mask nothing
# planted, and every miss and misreading. A measurement, with no goal to pass.
# Usage: bench/heldout_screens.sh BUILD_DIR [KEEP_DIR]
#   KEEP_DIR, if given, receives the screens and the scan output for a closer look.
set -euo pipefail

if [[ $# -lt 1 || ! -x $1/vision/otterlens ]]; then
  echo "usage: $0 BUILD_DIR [KEEP_DIR]  (BUILD_DIR/vision/otterlens must exist)" >&2
  exit 2
fi
BIN=$(realpath "$1/vision/otterlens")
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PY=/usr/bin/python3
die() { echo "heldout_screens: $*" >&2; exit 1; }
source "$ROOT/bench/bench_support.sh"
bench_scratch
unset OMP_THREAD_LIMIT # as a parent starts it

screens=$TMP/screens out=$TMP/out
if [[ $# -ge 2 ]]; then
  mkdir -p "$2"
  screens=$(realpath "$2")/screens out=$(realpath "$2")/out
  rm -rf "$screens" "$out"
fi
mkdir -p "$screens" "$out"
nice -n 10 $PY "$ROOT/tests/fixtures/generate_screens.py" --out "$screens" >/dev/null

start=$(date +%s)
count=0
for json in "$screens"/*.json; do
  name=$(basename "$json" .json)
  mapfile -t keywords < <($PY -c 'import json, sys
for word in json.load(open(sys.argv[1]))["keywords"]: print("--keyword"); print(word)' "$json")
  nice -n 10 "$BIN" scan-image "$screens/$name.png" "${keywords[@]}" >"$out/$name.out" \
    2>"$out/$name.err" </dev/null || die "$name: exit status $? $(head -c 200 "$out/$name.err")"
  [[ -s $out/$name.err ]] && die "$name: wrote to standard error: $(head -c 200 "$out/$name.err")"
  count=$((count + 1))
done
echo "$count screens scanned in $(($(date +%s) - start)) s"
$PY "$ROOT/tests/e2e/check_scan.py" screens "$out" "$screens"
