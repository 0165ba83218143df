#!/usr/bin/env bash
# Builds everything and runs the main job: renders a sample screenshot with Korean and English
# text and planted secrets, then scans it with otterlens and prints what it found.
# Usage: scripts/demo.sh [output folder]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-out/demo}
jobs=${JOBS:-2}

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs" --target otterlens

mkdir -p "$out"
/usr/bin/python3 tests/fixtures/make_fixtures.py --demo "$out/screenshot.png"
echo "sample screenshot: $out/screenshot.png"

build/vision/otterlens scan-image "$out/screenshot.png" --words --keyword 프로젝트 >"$out/scan.jsonl"
echo "scan result: $out/scan.jsonl"
/usr/bin/python3 - "$out/scan.jsonl" <<'PY'
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    ev = json.loads(line)
    if ev.get("event") != "frame":
        print(ev)
        continue
    print(f"{ev['width']}x{ev['height']}, {len(ev.get('lines', []))} lines, "
          f"{len(ev['sensitive'])} sensitive items, {ev['ms']} ms")
    for s in ev["sensitive"]:
        print(f"  {s['kind']:8} {s['text']!r:48} box={s['box']}")
PY
