#!/usr/bin/env bash
# Installs the build into a temporary prefix, then uses it as a user would:
# a C program built through pkg-config and one built through the CMake
# package, and the installed icvconv, all with no setting that points at
# the modules.
set -euo pipefail

build=$1 source=$2 cmake=$3 generator=$4 cc=$5 cflags=${6:-} ldflags=${7:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/icvh-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
unset ICVH_MODULE_DIR

fail() { echo "install test: $*" >&2; exit 1; }

prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install failed"; }

pc=$(find "$prefix" -name iso2022kr-iconv.pc)
[ -n "$pc" ] || fail "no iso2022kr-iconv.pc installed"
libdir=$(cd "$(dirname "$pc")/.." && pwd)
[ -f "$prefix/share/man/man1/icvconv.1" ] || fail "no man page"
[ -f "$prefix/include/iso2022kr-iconv/icvh.h" ] || fail "no header"
# A manual page, or a .so link to one, for every exported function.
man3=$prefix/share/man/man3
[ -f "$man3/icvh.3" ] || fail "no icvh(3)"
for fn in $(sed -n 's/^ *\(icvh_[a-z_]*\);$/\1/p' "$source/host/icvh.map"); do
    [ -f "$man3/$fn.3" ] || fail "no manual page for $fn"
    link=$(sed -n 's/^\.so //p' "$man3/$fn.3")
    [ -z "$link" ] || [ -f "$prefix/share/man/$link" ] || fail "$fn.3 links to a missing $link"
done

# Through pkg-config.
export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2086  # the flags are lists of words
"$cc" $cflags -o "$work/consumer-pc" "$here/consumer/consumer.c" $(pkg-config --cflags --libs iso2022kr-iconv) \
    -Wl,-rpath,"$libdir" $ldflags
"$work/consumer-pc" || fail "the pkg-config build failed"

# The pkg-config file names the module directory, and the module example
# of docs/internals.md loads its module from there.
moduledir=$(pkg-config --variable=moduledir iso2022kr-iconv)
[ -f "$moduledir/ISO2022-KR%UCS-4BE.so" ] || fail "no module files in the moduledir of the .pc file ($moduledir)"
awk '/^## Using the module files from C/ { section = 1 } section && /^```c$/ { inside = 1; next } inside && /^```$/ { exit }
     inside { print }' "$source/docs/internals.md" >"$work/example.c"
grep -q '_icv_open' "$work/example.c" || fail "no module example in docs/internals.md"
# shellcheck disable=SC2086
"$cc" $cflags -DMODULE_DIR="\"$moduledir\"" -o "$work/example" "$work/example.c" -ldl $ldflags
"$work/example" >"$work/example.ucs4" || fail "the module example of docs/internals.md failed"
printf 'Hello, \xed\x95\x9c\xea\xb8\x80!\n' >"$work/example.want"
iconv -f UCS-4BE -t UTF-8 "$work/example.ucs4" | cmp -s - "$work/example.want" \
    || fail "the module example of docs/internals.md converts wrongly"

# Through the CMake package.
"$cmake" -S "$here/consumer" -B "$work/consumer-build" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >"$work/cmake.log" \
    || { cat "$work/cmake.log"; fail "configuring against the CMake package failed"; }
"$cmake" --build "$work/consumer-build" >"$work/build.log" || { cat "$work/build.log"; fail "building failed"; }
"$work/consumer-build/consumer" || fail "the CMake package build failed"

# The installed tool, also after the whole tree has moved.
check_tool() {
    local bin=$1
    local listed
    listed=$("$bin/icvconv" -l)
    grep -qx 'ISO-2022-KR -> UTF-8' <<<"$listed" || fail "$bin/icvconv -l does not list ISO-2022-KR -> UTF-8"
    "$bin/icvconv" -f ISO-2022-KR -t UTF-8 "$source/samples/korean-mail.iso2022kr" >"$work/sample.utf8"
    cmp -s "$work/sample.utf8" "$source/samples/korean-mail.utf8" || fail "$bin/icvconv converts the sample wrongly"
    # The transliteration library beside the installed modules.
    local translit
    translit=$(printf 'caf\xc3\xa9\n' | "$bin/icvconv" -s -f UTF-8 -t ISO-2022-KR//TRANSLIT || true)
    [ "$translit" = cafe ] || fail "$bin/icvconv -t ISO-2022-KR//TRANSLIT gives '$translit' for 'café'"
}
# A module file loads by its path alone and finds the tables and engine
# libraries beside it, also after the whole tree has moved.
# shellcheck disable=SC2086
"$cc" $cflags -o "$work/load_module" "$here/load_module.c" -ldl $ldflags
check_module() {
    local file=$1/EUC-KR%UTF-8.so
    [ -f "$1/libicv-tables.so.1" ] || fail "no tables library beside the modules in $1"
    [ -f "$1/libicv-engine.so.1" ] || fail "no engine library beside the modules in $1"
    "$work/load_module" "$file" >"$work/module.utf8" || fail "loading $file by its path failed"
    printf 'Hello, \xed\x95\x9c\xea\xb8\x80!\n' | cmp -s - "$work/module.utf8" || fail "$file converts wrongly"
}
check_module "$moduledir"
check_tool "$prefix/bin"
mv "$prefix" "$work/moved"
check_tool "$work/moved/bin"
check_module "$work/moved/${moduledir#"$prefix"/}"
# Its modules are the installed ones: without them it converts nothing.  The
# tables library stays: the host library itself reads it, for detection.
moved_libdir=$work/moved/${libdir#"$prefix"/}
mkdir "$moved_libdir/iso2022kr-iconv.away"
mv "$moved_libdir/iso2022kr-iconv/"*%*.so "$moved_libdir/iso2022kr-iconv.away/"
if message=$("$work/moved/bin/icvconv" -f ISO-2022-KR /dev/null 2>&1); then
    fail "icvconv converted without its installed modules"
fi
grep -qxF "icvconv: cannot convert from ISO-2022-KR to UTF-8: no conversion module in $moved_libdir/iso2022kr-iconv" <<<"$message" \
    || fail "unexpected message without modules: $message"
if message=$("$work/moved/bin/icvconv" -l 2>&1); then
    fail "icvconv -l succeeded without its installed modules"
fi
grep -qxF "icvconv: no conversion module in $moved_libdir/iso2022kr-iconv" <<<"$message" \
    || fail "unexpected message of -l without modules: $message"
echo "install test: passed"
