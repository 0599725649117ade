#!/usr/bin/env bash
# Runs every benchmark and writes the table of bench/README.md: each
# benchmark's peer, its goal, the ratios of its last run and whether they
# meet the goal.
#   bash bench/all.sh [-quick] [-table] [NAME ...]
# -quick runs each with smaller sizes and fewer rounds (the whole set in well
# under an hour on a quiet machine; fewer rounds weigh more on a loaded one).
# NAMEs run only those benchmarks; the other rows of the table stay as they
# were.  -table runs nothing and writes the table again from the last logs.
# Each run's whole output is kept in build/bench-logs/NAME.log; a run that
# takes longer than BENCH_TIMEOUT seconds (3600, quick 900) is stopped.
set -uo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
logs="$top/build/bench-logs"
quick=0
table_only=0
names=()
for a in "$@"; do
  case "$a" in
    -quick) quick=1 ;;
    -table) table_only=1 ;;
    -*) echo "usage: bash bench/all.sh [-quick] [-table] [NAME ...]" >&2; exit 2 ;;
    *) names+=("$a") ;;
  esac
done

# NAME | peer | goal (the ratio as the benchmark prints it) | quick arguments
# (NONE: left out of a quick run) | full arguments.  Arguments of the
# gbench programs are gbench options.
benchmarks() {
  cat <<'EOF'
ColorTranslate|the Fallback's per-pixel route|time ours/route <= 0.1 (10x faster)||
Context|the state procedure called directly|time ours/direct <= 1.5||
Contone|memset; the general translation path|fill/memset <= 2; table/general <= 0.25||
FastBits|the general point-sampling route|2:3 <= 5 ms and time <= 0.1 of the route||
G4|libtiff|decode time <= 0.6, encode <= 0.3||--benchmark_repetitions=5
GlypharScaler|FreeType mono rendering|time <= 2||
GlypharType1|FreeType hinted one-bit|time <= 2||
ImageStream|DrawBufferedImage|time <= 1.5||
ImagerSample|memset; TileBoxes without the small-tile path|Clear/memset <= 2; small tiles <= 0.5||
RasterContext|ImagerSample.Fill; OrBlt|>= 10^6 rectangles/s; show/OrBlt <= 2||
RasterOp|memset, memcpy|time <= 1 of the C library; >= 10^6 glyphs/s||
Resample|memcpy|identity <= 3, quarter turn <= 8||
ScanConverter|gs filling the same paths|time ours/gs <= 1.0||
Show|the same Show capturing every glyph|warm/capturing (the 0.10 goal is withdrawn)||
Stroke|cairo|time ours/cairo <= 1.0||
cid-glyph|FreeType's CID driver; a binary search|time <= 1.0||
form-page|deflate -1; PackBits decoding|speed ours/peer >= 1.5||
ip-exec|gs (a for loop)|time ours/gs <= 0.67||
lzw|libtiff's LZW decoder|time ours/libtiff <= 0.5||--benchmark_repetitions=5
netstream|socat on the loopback|MB/s ours/socat >= 0.7||
ps-composite|gs|time ours/gs <= 1.0||
ps-exec|gs|time ours/gs <= 1.0; loop <= 0.7||
ps1-exec|gs|time level 1/gs <= 1.0||
sunrpc|libtirpc (rpcgen client and server)|calls/s ours/libtirpc >= 0.8||
sunrpc-memory|none (memory only)|resident memory at the end within 10% of the first tenth|10000 1000|
JobSwitches|enscript into gs tiffg4|every job < 1000 switches (the wall/CPU goal is withdrawn)|1|
TextTiff|enscript into gs tiffg4|pages/s ours/peer >= 1.5; 1 page time <= 1.0|1|
ip-draw|gs|pages/s ours/gs >= 1.5|10 3|
ip-pixels|gs; tiffcp -c g4|pages/s ours/gs >= 1.5; MB/s ours/tiffcp >= 1.5|10 3|
ip-write|gs ps2write|pages/s ours/gs >= 1.5|5 3|
ps-charpath|gs|glyphs/s ours/gs >= 1.0|2000 3|
ps-cid|gs|characters/s ours/gs >= 1.0|2500 3|
ps-cie|gs|time gs/ours >= 1.0|3|
ps-colour|gs|time gs/ours >= 1.0|100000 3|
ps-filters|gs|time ours/gs <= 1.0|10 5 5|
ps-forms|gs|time gs/ours >= 1.5; cached >= 2 x dummy|3|
ps-forms-masks|the boxes-only recorder of an older build|words boxes/ours > 1 (text)|NONE|
ps-images|djpeg; gs|time dct <= 1.2, g4 <= 1.0, unpack <= 0.2||
ps-pages|gs|pages/s ours/gs >= 1.5|20 3|
ps-paint|gs|time gs/ours: lines >= 1.0, image >= 1.0, g4 >= 1.5|3|
ps-pattern|gs|time gs/ours >= 1.0; ucache >= 3 x plain|3|
ps-slides|gs tiffg4|pages/s ours/gs >= 2.5|1|
ps-text|gs|pages/s ours/gs >= 1.5|10 3|
ps-tiff|gs tiffg4|pages/s ours/gs >= 1.5|1|
ps-type3|another build (PS2RUN_BASE)|pages/s ours/base >= 1.0|NONE|NONE
ps1-filters|gs|time ours/gs <= 1.0; memory flat (last round within 1.10 of the first)|10 5 5|
ps1-paint|gs|time gs/ours >= 1.0|3|
ps1-tiff|gs tiffg4|pages/s ours/gs >= 1.5|1|
ps1-unpack|gs running the driver's unpack|speed-up >= 5x|1000 3|
save-form|gs tiffg4|pages/s ours/gs >= 1.5|3|
startup|none|start and exit time (no goal)|build/rastelle 10|
type1-charstring|gs|<= 0.2 s and <= 50 MB|
EOF
}

cd "$top"
mkdir -p "$logs"
ran="$logs/ran.txt"  # the benchmarks whose rows this run writes
: >"$ran"
if [ "$table_only" = 1 ]; then
  for f in "$logs"/*.log; do [ -f "$f" ] && basename "$f" .log >>"$ran"; done
else
  bash "$top/scripts/build.sh" >/dev/null || { echo "the build failed" >&2; exit 1; }
  : "${BENCH_TIMEOUT:=$([ "$quick" = 1 ] && echo 900 || echo 3600)}"
  while IFS='|' read -r name peer goal qargs fargs; do
    if [ ${#names[@]} -gt 0 ]; then
      want=0
      for n in "${names[@]}"; do [ "$n" = "$name" ] && want=1; done
      [ "$want" = 1 ] || continue
    fi
    args="$fargs"
    [ "$quick" = 1 ] && args="$qargs"
    if [ "$args" = NONE ]; then
      [ "$quick" = 1 ] && continue
      [ ${#names[@]} -gt 0 ] || continue  # ps-type3 needs a base build: by name only
      args=""
    fi
    echo "== $name $args ($(date +%T), load $(cut -d' ' -f1 /proc/loadavg))"
    {
      echo "# bash bench/run.sh $name $args"
      echo "# $(date -u '+%Y-%m-%d %H:%M') UTC, $([ "$quick" = 1 ] && echo quick || echo full), load $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
      # shellcheck disable=SC2086
      timeout "$BENCH_TIMEOUT" bash "$top/bench/run.sh" "$name" $args </dev/null 2>&1
      echo "# exit status $?"
    } >"$logs/$name.log"
    echo "$name" >>"$ran"
    tail -n 1 "$logs/$name.log"
  done < <(benchmarks)
fi

benchmarks >"$logs/benchmarks.txt"
python3 - "$logs" "$top/bench/README.md" "$ran" <<'PY'
import os, re, sys
logs, readme = sys.argv[1], sys.argv[2]
ran = set(open(sys.argv[3]).read().split())
rows = [(l.rstrip("\n").split("|") + [""] * 5)[:5] for l in open(os.path.join(logs, "benchmarks.txt")) if l.strip()]
ansi = re.compile(r"\x1b\[[0-9;]*m")
num = r"(-?\d+(?:\.\d+)?|inf)"

def label(line):
    """The case a result line is about: its words before the figures (none
    when the line begins with them)."""
    m = re.match(r"\s*(.*?)(?::|\s+ours\b|\s+best:|  |\s+ratio\b|$)", line)
    text = re.sub(r"\s+", " ", m.group(1)).strip() if m else ""
    return "" if text.startswith("ratio") else text[:32]

def results(name, text):
    """(case, figure, verdict) of each result line of a benchmark's log."""
    out = []
    for line in text.splitlines():
        line = ansi.sub("", line)
        # Comments, each round's figures, tables' heads.
        if line.startswith("#") or re.match(r"\s*round\b|(filter|case|encoding)\s", line):
            continue
        m = re.match(r"(\S+)\s+/\s+\S+\s+=\s+" + num + r"\s+\(goal[^)]*\)\s+(\w+)", line)
        if m:  # the gbench programs' Recorder
            case = re.sub(r"/(iterations|repeats|threads):\d+|/(manual|real)_time|/min_time:[\d.]+", "", m.group(1))
            out.append((case, m.group(2), m.group(3)))
            continue
        if name in ("ps-filters", "ps1-filters", "ps-images", "ip-pixels"):
            m = re.match(r"(\w+)\s+[\d.]+\s+[\d.]+\s+([\d.]+)\s", line)  # columns: case, ours, peer, ratio
            if m and not re.match(r"(filter|case|encoding)\b", line):
                out.append((m.group(1), m.group(2), ""))
                continue
        verdict = ""
        for v in ("MISSED", "SLOWER", "NOT met", "FAILED", "GROWS", "ok", "met", "flat"):
            if re.search(r"\b%s\b" % v, line):
                verdict = v
                break
        m = (re.search(r"median " + num, line) if name == "ip-exec" else None) or \
            re.search(r"\bratio\b[^0-9-]*?" + num, line) or \
            re.search(r"(?:speed-up over gs|against plain|against dummy|/ deflate -1|/ PackBits decoding):\s*" + num, line)
        if m:
            out.append((label(line), m.group(1), verdict))
            for extra in re.finditer(r"(Expand / PackBits decoding|cached against dummy):\s*" + num, line):
                if extra.start() > m.start():
                    out.append((extra.group(1), extra.group(2), ""))
        elif re.search(num + r"\s*(?:\([^)]*\)\s*)?\(goal", line):
            m = re.search(num + r"\s*(?:\([^)]*\)\s*)?\(goal", line)
            out.append((label(line), m.group(1), verdict))
        elif re.match(r"goal", line, re.I) and verdict:
            out.append((line.split(":")[1].strip()[:40] if ":" in line else "goal", "", verdict))
        elif re.search(r"\(([+-][\d.]+%)", line):  # memory: the growth from the first tenth to the end
            out.append((label(line), re.search(r"\(([+-][\d.]+%)", line).group(1), verdict))
        elif line.startswith("start and exit:"):
            out.append(("start and exit", line.split(":", 1)[1].strip(), ""))
    return out

table = []
for name, peer, goal, qargs, fargs in rows:
    path = os.path.join(logs, name + ".log")
    if name not in ran or not os.path.exists(path):
        table.append(None)
        continue
    text = open(path, errors="replace").read()
    when = re.search(r"^# (\S+ \S+) UTC, (\w+), load (\S+)", text, re.M)
    status = re.search(r"^# exit status (\d+)", text, re.M)
    res = results(name, text)
    figures = "; ".join(" ".join(x for x in r if x) for r in res) or \
        "no result (exit status %s)" % (status.group(1) if status else "?")
    figures = figures.replace("|", "/")
    run = "%s, %s, load %s" % (when.group(1), when.group(2), when.group(3)) if when else ""
    table.append("| %s | %s | %s | %s | %s |" % (name, peer, goal, figures, run))

start, end = "<!-- bench/all.sh writes the table below -->", "<!-- end of the table -->"
old = open(readme).read() if os.path.exists(readme) else ""
kept = {}
if start in old and end in old:
    for line in old.split(start, 1)[1].split(end, 1)[0].splitlines():
        if line.startswith("| ") and not line.startswith("| Benchmark"):
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if len(cells) == 5:
                kept[cells[0]] = cells
lines = ["| Benchmark | Peer | Goal | Last ratios (case ratio verdict) | Run |",
         "|---|---|---|---|---|"]
for (name, peer, goal, _, _), row in zip(rows, table):
    # A benchmark not run this time keeps its last row.
    if row is None:
        old_row = kept.get(name, [name, peer, goal, "not run yet", ""])
        row = "| %s | %s | %s | %s | %s |" % (name, peer, goal, old_row[3], old_row[4])
    lines.append(row)
block = start + "\n" + "\n".join(lines) + "\n" + end
if start in old and end in old:
    new = old.split(start, 1)[0] + block + old.split(end, 1)[1]
else:
    new = old + ("\n" if old else "") + block + "\n"
open(readme, "w").write(new)
print("wrote the table of %s" % readme)
PY
