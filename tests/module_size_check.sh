#!/usr/bin/env bash
# The module directory of an optimised build, stripped as a package strips
# it: every module file at most 200 KB and the whole directory, the
# libraries beside the module files included, at most 6 MB, so that code
# and tables the module files share stay shared.
# Usage: module_size_check.sh MODULE_DIR STRIP
set -euo pipefail

dir=$1 strip=$2
file_max=200000 total_max=6000000
work=$(mktemp -d "${TMPDIR:-/tmp}/icv-module-size.XXXXXX")
trap 'rm -rf "$work"' EXIT

cp "$dir"/*.so "$dir"/*.so.1 "$work"/
"$strip" --strip-unneeded "$work"/*
status=0 total=0 modules=0
for f in "$work"/*; do
    size=$(stat -c %s "$f")
    total=$((total + size))
    case $(basename "$f") in *%*.so) modules=$((modules + 1)) ;; *) continue ;; esac
    if [ "$size" -gt "$file_max" ]; then
        echo "module size: $(basename "$f") is $size bytes stripped, more than $file_max" >&2
        status=1
    fi
done
[ "$modules" -gt 0 ] || { echo "module size: no module files in $dir" >&2; exit 1; }
echo "module size: $modules module files, $total bytes stripped in all"
if [ "$total" -gt "$total_max" ]; then
    echo "module size: the directory is $total bytes stripped, more than $total_max" >&2
    status=1
fi
exit $status
