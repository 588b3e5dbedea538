#!/usr/bin/env bash
# Draws the ratios of a speed CSV (icv_speed --csv) as a bar chart: for each
# text and mode, one bar per module, module speed over the C library's.
#
#   bench/plot_speed.sh RESULTS.csv CHART.png
set -euo pipefail
csv=${1:?usage: plot_speed.sh RESULTS.csv CHART.png}
png=${2:?usage: plot_speed.sh RESULTS.csv CHART.png}
command -v gnuplot >/dev/null || { echo "plot_speed.sh: gnuplot is not installed (Debian: gnuplot-nox)" >&2; exit 2; }
table=$(mktemp)
trap 'rm -f "$table"' EXIT

# One row per text and mode, one column per pair, in the order they appear.
awk -F, '
    NR == 1 || $1 != "vs_clib" { next }
    {
        row = $2 " " $4
        if (!(row in seen)) { seen[row] = 1; rows[++nrows] = row }
        if (!($3 in pseen)) { pseen[$3] = 1; pairs[++npairs] = $3 }
        ratio[row, $3] = $7
    }
    END {
        printf "row"
        for (j = 1; j <= npairs; ++j) printf "\t\"%s\"", pairs[j]
        printf "\n"
        for (i = 1; i <= nrows; ++i) {
            printf "\"%s\"", rows[i]
            for (j = 1; j <= npairs; ++j) printf "\t%s", ((rows[i], pairs[j]) in ratio) ? ratio[rows[i], pairs[j]] : "0"
            printf "\n"
        }
    }' "$csv" > "$table"
columns=$(head -1 "$table" | awk -F'\t' '{ print NF }')

gnuplot <<GP
set terminal pngcairo size 1600,640 font "sans,10"
set output "$png"
set title "Speed against the C library's iconv (median ratio of alternating rounds; 2.0 is the goal)"
set ylabel "module MB/s / C library MB/s"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set key outside right top vertical autotitle columnhead font "sans,8"
set logscale y 2
set yrange [0.5:*]
set grid ytics
set xtics rotate by -30 scale 0
set datafile separator "\t"
set arrow from graph 0, first 2 to graph 1, first 2 nohead dashtype 2 linewidth 2 linecolor rgb "red"
plot for [c=2:$columns] "$table" using c:xtic(1)
GP
