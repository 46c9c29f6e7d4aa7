#!/bin/sh
# Our ten-lap race beside a peer simulator's, in one paired run: for 1, 8 and 16 cars, bench_race
# (loading included, one thread, four and every core), then TORCS in its results mode (no
# display) racing its inferno robots ten laps of g-track-1, timed as a whole from start to exit.
# Both figures are simulated seconds per wall second; the ratio is ours over the peer's.
# TORCS is only measured against, never built or tested with: install it by hand
# (`apt-get install torcs`); without it this says so and exits 0.
# Usage: bench/peer_race.sh [build folder]   (the folder holds the generated data/)
set -eu

peer=$(command -v torcs || true)
[ -z "$peer" ] && [ -x /usr/games/torcs ] && peer=/usr/games/torcs
if [ -z "$peer" ]; then
    echo "torcs is not installed: nothing to compare against (apt-get install torcs)"
    exit 0
fi

build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
# The peer keeps its settings and results under $HOME/.torcs: a private one per run.
mkdir -p "$work/home"

# race.xml for n inferno robots (ten of them, then inferno2's) over ten laps of g-track-1.
write_race() {
    n=$1
    out=$2
    {
        echo '<?xml version="1.0" encoding="UTF-8"?>'
        echo '<!DOCTYPE params SYSTEM "params.dtd">'
        echo '<params name="Quick Race" type="param" mode="mw">'
        echo '  <section name="Header"><attstr name="name" val="Quick Race"/></section>'
        echo '  <section name="Tracks"><attnum name="maximum number" val="1"/>'
        echo '    <section name="1"><attstr name="name" val="g-track-1"/><attstr name="category" val="road"/></section>'
        echo '  </section>'
        echo '  <section name="Races"><section name="1"><attstr name="name" val="Quick Race"/></section></section>'
        echo '  <section name="Quick Race">'
        echo '    <attnum name="distance" val="0"/><attstr name="type" val="race"/>'
        echo '    <attstr name="starting order" val="drivers list"/><attstr name="restart" val="yes"/>'
        echo '    <attstr name="display mode" val="results only"/><attnum name="laps" val="10"/>'
        echo '  </section>'
        echo '  <section name="Drivers"><attnum name="maximum number" val="40"/>'
        i=1
        while [ "$i" -le "$n" ]; do
            if [ "$i" -le 10 ]; then module=inferno idx=$i; else module=inferno2 idx=$((i - 10)); fi
            echo "    <section name=\"$i\"><attnum name=\"idx\" val=\"$idx\"/><attstr name=\"module\" val=\"$module\"/></section>"
            i=$((i + 1))
        done
        echo '  </section>'
        echo '</params>'
    } >"$out"
}

# Simulated seconds per wall second of one peer race: the race's end (the last car's time in its
# results file: the race runs on until every car has crossed the line after the winner) over the
# wall time of the whole run.
run_peer() {
    n=$1
    write_race "$n" "$work/race$n.xml"
    start=$(date +%s.%N)
    HOME="$work/home" "$peer" -r "$work/race$n.xml" >"$work/peer$n.log" 2>&1 || true
    end=$(date +%s.%N)
    results=$(ls -t "$work/home/.torcs/results/race$n"/*.xml 2>/dev/null | head -n 1 || true)
    sim=""
    if [ -n "$results" ]; then
        sim=$(sed -n 's/.*<attnum name="time" val="\([0-9.]*\)".*/\1/p' "$results" | sort -g | tail -n 1)
    fi
    [ -z "$sim" ] && sim=$(sed -n 's/^Sim Time: *\([0-9.]*\).*/\1/p' "$work/peer$n.log" | tail -n 1)
    if [ -z "$sim" ]; then
        echo "0"
        return
    fi
    python3 -c "import sys; print(float(sys.argv[1]) / (float(sys.argv[3]) - float(sys.argv[2])))" "$sim" "$start" "$end"
}

cd "$build"
for cars in 1 8 16; do
    ./bench/bench_race --benchmark_filter="BM_TenLapRace/cars:$cars/" --benchmark_format=json \
        >"$work/ours$cars.json" 2>"$work/ours$cars.err"
    run_peer "$cars" >"$work/peer$cars.rate"
done

python3 - "$work" <<'EOF'
import json, os, sys
work = sys.argv[1]
print("%5s %8s %14s %10s %7s" % ("cars", "threads", "ours sim-s/s", "peer", "ratio"))
for cars in (1, 8, 16):
    peer = float(open(os.path.join(work, "peer%d.rate" % cars)).read().strip() or 0)
    try:
        runs = json.load(open(os.path.join(work, "ours%d.json" % cars)))["benchmarks"]
    except (ValueError, KeyError):
        print("%5d   bench_race failed" % cars)
        continue
    for b in sorted(runs, key=lambda b: b.get("threads", 0)):
        if b.get("error_occurred"):
            print("%5d %8s failed: %s" % (cars, "", b.get("error_message", "")))
            continue
        ours = b["x_real_time"]
        ratio = "%.2f" % (ours / peer) if peer > 0 else "-"
        print("%5d %8d %14.1f %10.1f %7s" % (cars, b["threads"], ours, peer, ratio))
EOF
