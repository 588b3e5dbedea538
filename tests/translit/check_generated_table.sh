#!/usr/bin/env bash
# The committed table is what the generator writes.  Skipped (77) when this
# Python has another Unicode version than the one the table was made from.
set -euo pipefail
python=$1 dir=$2
made_from=$(sed -n 's/^.*(Unicode \([0-9.]*\)).*$/\1/p' "$dir/translit_table.h" | head -1)
here=$("$python" -c 'import unicodedata; print(unicodedata.unidata_version)')
if [ "$made_from" != "$here" ]; then
    echo "translit table made from Unicode $made_from, this Python has $here: not compared"
    exit 77   # skipped
fi
"$python" "$dir/make_translit_table.py" | cmp - "$dir/translit_table.h"
echo "translit table: as generated"
