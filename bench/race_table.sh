#!/bin/sh
# The race figures in one run: bench_race's ten-lap race with 1, 8 and 16 cars on the window
# thread alone and on every core, as one table with what every core gains over one thread.
# Usage: bench/race_table.sh [build folder]   (the folder holds the generated data/)
set -eu
build=$(cd "${1:-build}" && pwd)
cd "$build"
./bench/bench_race --benchmark_format=json | python3 -c '
import json, sys
rows = {}
for b in json.load(sys.stdin)["benchmarks"]:
    if b.get("error_occurred"):
        print(b["name"], "failed:", b.get("error_message", "")); continue
    cars = int(b["name"].split("cars:")[1].split("/")[0])
    rows.setdefault(cars, []).append(b)
print("%5s %8s %12s %12s %10s %8s" % ("cars", "threads", "steps/s", "sim s/wall s", "peak MB", "gain"))
for cars in sorted(rows):
    one = None
    for b in sorted(rows[cars], key=lambda b: b["threads"]):
        if one is None:
            one = b["x_real_time"]
        print("%5d %8d %12.0f %12.1f %10.1f %8.2f" % (cars, b["threads"], b["steps_per_s"], b["x_real_time"],
              b["peak_rss_mb"], b["x_real_time"] / one))
'
