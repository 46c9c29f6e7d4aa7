#!/bin/sh
# Our ten-lap race beside a peer simulator's, in one paired run: for 1, 8 and 16 cars, bench_race
# (loading included, one thread, four and every core), then TORCS in its results mode (no
# display) racing its inferno robots ten laps of g-track-1, timed as a whole from start to exit.
# Both figures are simulated seconds per wall second; the ratio is ours over the peer's. The pair
# runs PEER_ROUNDS times (3 unless set), and the table gives medians.
# TORCS is only measured against, never built or tested with: install it by hand
# (`apt-get install torcs`); without it this says so and exits 0.
# Usage: [PEER_ROUNDS=n] bench/peer_race.sh [build folder]   (the folder holds the generated data/)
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

# A shared machine's speed can move by half within minutes: each round runs ours and then the
# peer's race for every car count, the rounds follow each other, and the table gives each
# figure's median over the rounds with the median and range of the rounds' own ratios.
rounds=${PEER_ROUNDS:-3}
cd "$build"
round=1
while [ "$round" -le "$rounds" ]; do
    for cars in 1 8 16; do
        ./bench/bench_race --benchmark_filter="BM_TenLapRace/cars:$cars/" --benchmark_format=json \
            >"$work/ours$cars.$round.json" 2>"$work/ours$cars.$round.err"
        run_peer "$cars" >"$work/peer$cars.$round.rate"
    done
    round=$((round + 1))
done

python3 - "$work" "$rounds" <<'EOF'
import json, os, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
print("%d rounds; medians, and the range of the rounds' ratios" % rounds)
print("%5s %8s %14s %10s %7s %13s" % ("cars", "threads", "ours sim-s/s", "peer", "ratio", "ratio range"))
for cars in (1, 8, 16):
    ours, peer = {}, []
    for r in range(1, rounds + 1):
        peer.append(float(open(os.path.join(work, "peer%d.%d.rate" % (cars, r))).read().strip() or 0))
        try:
            runs = json.load(open(os.path.join(work, "ours%d.%d.json" % (cars, r))))["benchmarks"]
        except (ValueError, KeyError):
            runs = []
        for b in runs:
            if not b.get("error_occurred"):
                ours.setdefault(b["threads"], {})[r] = b["x_real_time"]
    if not ours:
        print("%5d   bench_race failed" % cars)
        continue
    for threads in sorted(ours):
        rates = ours[threads]
        ratios = [rates[r] / peer[r - 1] for r in rates if peer[r - 1] > 0]
        line = "%5d %8d %14.1f %10.1f" % (cars, threads, statistics.median(rates.values()), statistics.median(peer))
        if ratios:
            line += " %7.2f %6.2f-%-6.2f" % (statistics.median(ratios), min(ratios), max(ratios))
        else:
            line += " %7s" % "-"
        print(line)
EOF
