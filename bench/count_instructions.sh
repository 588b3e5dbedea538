#!/usr/bin/env bash
# Instructions per input byte, counted by callgrind inside the one function
# that converts (measured_conversion), for the module and for the C library
# alike: the same text, the same host loop, a 64 KiB output buffer.
#
#   bench/count_instructions.sh [BUILD_DIR] [MIB] [PAIRS]
#     (default build/bench, 2, every pair; PAIRS: an extended regular
#     expression the pairs' names must match, e.g. '^ISO-2022-KR>')
set -euo pipefail
build=${1:-build/bench}
mib=${2:-2}
speed=$build/bench/icv_speed
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

filter=${3:-.}
mapfile -t pairs < <("$speed" --list-pairs | grep -E -- "$filter")   # the modules of the build
texts=(ascii dense catalogue short messages subtitles)

count() {  # pair text impl -> instructions per input byte, or nothing
    local out=$tmp/cg.out bytes
    bytes=$(valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*measured_conversion*' \
        --callgrind-out-file="$out" "$speed" --once "$1" "$2" stream "$3" --mib "$mib" 2>/dev/null) || return 0
    awk -v bytes="$bytes" '/^(summary|totals):/ { printf "%.2f", $2 / bytes; exit }' "$out"
}

echo "pair,text,module_instr_per_byte,clib_instr_per_byte,share"
for pair in "${pairs[@]}"; do
    for text in "${texts[@]}"; do
        m=$(count "$pair" "$text" module)
        [ -n "$m" ] || continue
        c=$(count "$pair" "$text" clib)
        echo "$pair,$text,$m,$c,$(awk -v m="$m" -v c="$c" 'BEGIN { printf "%.2f", m / c }')"
    done
done
