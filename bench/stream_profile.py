#!/usr/bin/python3
"""Where a stream's time per frame goes: CPU seconds by stage, from two `perf report -n --sort
dso,sym` outputs sampled at the same rate, a stream of all frames and one of the first picture
alone (its full read and the start-up taken away).

    stream_profile.py ALL.report FIRST.report HZ FRAMES_AFTER_THE_FIRST
"""

import json
import re
import sys

# First match wins: (stage, pattern over "dso symbol").
STAGES = [
    ("decoding", r"libpng|libz\.|libjpeg|libwebp|libtiff|libgif|libspng|liblept|toBgra|decodeBytes"
                 r"|decodeImage|QuietStderr"),
    ("engine", r"libtesseract|libgomp|libarchive"),
    ("grey conversion", r"toGray"),
    ("line finding", r"findTextLines|textEdges|blobs|groupLines|attachLowStrokes"),
    ("line preparation", r"prepareLine|enlarge|inkOf|withHeavierStrokes|LineImages"),
    ("line lookup", r"LineKey|LineReadCache|_Hash_bytes|memcmp|engineRead"),
    ("placing and repairs", r"glyph|Glyph|settle|closeFalseSpaces|monospace|readingsOf|"
                            r"straightenQuotes|cellContent|judgeCell|distanceBetween"),
    ("sensitive search", r"otter::detect|libicu|libphonenumber|libpsl|analy[sz]|repaired"),
    ("reading the stream", r"FrameReader|readExactly|scanStream|FdByteSource"),
    ("allocation and copying", r"libc[.-]|libstdc\+\+"),
    ("kernel", r"\[kernel"),
]


def samples(path):
    totals = {}
    pattern = re.compile(r"^\s*[\d.]+%\s+(\d+)\s+(\S+)\s+\[.\]\s+(.*)$")
    for line in open(path, encoding="utf-8", errors="replace"):
        match = pattern.match(line)
        if not match:
            continue
        count, dso, symbol = int(match.group(1)), match.group(2), match.group(3).strip()
        key = f"{dso} {symbol}"
        stage = next((name for name, rule in STAGES if re.search(rule, key)), "other")
        totals[stage] = totals.get(stage, 0) + count
    return totals


def main():
    whole, first = samples(sys.argv[1]), samples(sys.argv[2])
    hz, frames = float(sys.argv[3]), int(sys.argv[4])
    out = {}
    for stage in [name for name, _ in STAGES] + ["other"]:
        seconds = (whole.get(stage, 0) - first.get(stage, 0)) / hz / frames
        out[stage] = round(max(seconds, 0.0), 4)
    out["total"] = round(sum(out.values()), 4)
    print(json.dumps(out))


if __name__ == "__main__":
    main()
