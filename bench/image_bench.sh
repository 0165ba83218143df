#!/usr/bin/env bash
# scan-image (accurate and --fast) on a 1920x1080 desktop screenshot against the tesseract program
# reading the same picture single-threaded. Runs alternate within each round so that a busy
# machine slows all three alike; prints the median wall and CPU (user + system) seconds, the
# ratios of the wall medians and the load average at the start, as one JSON line.
# Usage: bench/image_bench.sh path/to/otterlens [rounds]
set -euo pipefail
otterlens=${1:?usage: image_bench.sh path/to/otterlens [rounds]}
rounds=${2:-5}
picture="$(cd "$(dirname "$0")/.." && pwd)/tests/fixtures/desktop_1080p.png"
command -v tesseract >/dev/null || { echo "image_bench: the tesseract program is not installed" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "image_bench: /usr/bin/time is not installed" >&2; exit 1; }
times=$(mktemp)
trap 'rm -f "$times"' EXIT

run() {  # runs "$@" with its output discarded, prints "wall cpu" in seconds
  /usr/bin/time -f '%e %U %S' -o "$times" "$@" >/dev/null 2>&1
  awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$times"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

load=$(cut -d' ' -f1 /proc/loadavg)
accurate=() fast=() reference=()
for ((i = 0; i < rounds; i++)); do
  # otterlens runs without OMP_THREAD_LIMIT, as a parent would start it.
  accurate+=("$(run env -u OMP_THREAD_LIMIT "$otterlens" scan-image "$picture")")
  fast+=("$(run env -u OMP_THREAD_LIMIT "$otterlens" scan-image --fast "$picture")")
  reference+=("$(run env OMP_THREAD_LIMIT=1 tesseract "$picture" - -l kor+eng)")
done

column() { printf '%s\n' "${@:2}" | cut -d' ' -f"$1" | median; }
a=$(column 1 "${accurate[@]}") ac=$(column 2 "${accurate[@]}")
f=$(column 1 "${fast[@]}") fc=$(column 2 "${fast[@]}")
r=$(column 1 "${reference[@]}") rc=$(column 2 "${reference[@]}")
printf '{"picture":"desktop_1080p.png","rounds":%d,"loadAverage":%s,"accurateSeconds":%s,"fastSeconds":%s,"tesseractSeconds":%s,"accurateCpuSeconds":%s,"fastCpuSeconds":%s,"tesseractCpuSeconds":%s,"accurateRatio":%s,"fastRatio":%s}\n' \
  "$rounds" "$load" "$a" "$f" "$r" "$ac" "$fc" "$rc" \
  "$(awk -v x="$a" -v y="$r" 'BEGIN { printf "%.3f", x / y }')" \
  "$(awk -v x="$f" -v y="$r" 'BEGIN { printf "%.3f", x / y }')"
