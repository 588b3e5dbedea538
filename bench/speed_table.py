#!/usr/bin/env python3
"""Prints the lowest ratio, module / C library, of every module of a speed
CSV (icv_speed --csv) over its texts and modes, as a Markdown table with a
row per source and a column per target; the figures below 2.0 in bold.

    bench/speed_table.py RESULTS.csv
"""
import csv
import sys


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    lowest: dict[tuple[str, str], float] = {}
    order: list[str] = []
    rows = below = 0
    with open(sys.argv[1], newline="") as f:
        for row in csv.DictReader(f):
            if row["kind"] != "vs_clib":
                continue
            source, target = row["pair"].split(">")
            for name in (source, target):
                if name not in order:
                    order.append(name)
            ratio = float(row["ratio"])
            rows += 1
            below += ratio < 2.0
            key = (source, target)
            lowest[key] = min(ratio, lowest.get(key, ratio))
    print("| from \\ to | " + " | ".join(order) + " |")
    print("|---" * (len(order) + 1) + "|")
    for source in order:
        cells = []
        for target in order:
            r = lowest.get((source, target))
            cells.append("" if r is None else (f"**{r:.2f}**" if r < 2.0 else f"{r:.2f}"))
        print(f"| {source} | " + " | ".join(cells) + " |")
    modules = len(lowest)
    short = sum(1 for r in lowest.values() if r < 2.0)
    print(f"\n{modules} modules, {rows} rows; {modules - short} modules at 2.0 or more on every row, "
          f"{below} rows below 2.0; lowest {min(lowest.values()):.2f}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
