#!/usr/bin/env bash
# Builds the bench preset, compares every module with the C library's iconv
# on the generated texts and draws the chart:
#   build/bench/speed.csv, build/bench/speed.png
# Options go to icv_speed (e.g. --rounds 15, --mib 8, --pair NAME, --text NAME).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench -j "${ICV_JOBS:-6}" >/dev/null
build/bench/bench/icv_speed --csv build/bench/speed.csv "$@"
if command -v gnuplot >/dev/null; then
    bench/plot_speed.sh build/bench/speed.csv build/bench/speed.png
    echo "chart: build/bench/speed.png"
else
    echo "gnuplot is not installed (Debian: gnuplot-nox): no chart" >&2
fi
