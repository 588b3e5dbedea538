#!/usr/bin/env bash
# The committed character tables are what their generators write:
# encodings/KSX1001/ksx1001_tables.h from the C library's EUC-KR converter,
# encodings/hangul_jamo_tables.h and encodings/CP949/cp949_tables.h from it
# and the layout rules.  Skipped (77) when the C library has no EUC-KR
# converter to make the first from.
set -euo pipefail
python=$1 source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/icv-tables.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$source"

different=0
compare() {
    if cmp -s "$1" "$2"; then
        echo "$2: as generated"
    else
        echo "$2: differs from what the generator writes:"
        diff "$2" "$1" | head -20 || true
        different=1
    fi
}

"$python" tools/gen_korean_tables.py --out "$work" 2>/dev/null
compare "$work/encodings/hangul_jamo_tables.h" encodings/hangul_jamo_tables.h
compare "$work/encodings/CP949/cp949_tables.h" encodings/CP949/cp949_tables.h

if ! printf '\xb0\xa1' | iconv -f EUC-KR -t UTF-8 >/dev/null 2>&1; then
    echo "the C library has no EUC-KR converter: encodings/KSX1001/ksx1001_tables.h not compared"
    [ "$different" = 0 ] && exit 77
    exit 1
fi
"$python" tools/gen_ksx1001_tables.py >"$work/ksx1001_tables.h" 2>/dev/null
compare "$work/ksx1001_tables.h" encodings/KSX1001/ksx1001_tables.h
exit "$different"
