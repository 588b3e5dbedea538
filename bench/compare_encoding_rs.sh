#!/usr/bin/env bash
# CP949 to UTF-8: the module file against encoding_rs, the web's decoder, on
# the bench's texts (their CP949 form as the pair reads it), whole (one call)
# and through 64 KiB of output.  A measurement only: encoding_rs comes from
# Debian's librust-encoding-rs-dev (apt-get install librust-encoding-rs-dev
# cargo), built offline; nothing of it goes into the project.
#
#   bench/compare_encoding_rs.sh [BUILD_DIR] [MIB] [CORE]   (default build/bench, 8, 2)
set -euo pipefail
build=${1:-build/bench}
mib=${2:-8}
core=${3:-2}
registry=/usr/share/cargo/registry
[ -d "$registry" ] && ls "$registry" | grep -q '^encoding_rs-' ||
    { echo "compare_encoding_rs.sh: no encoding_rs in $registry (apt-get install librust-encoding-rs-dev)" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The decoder side: a file decoded N times, median MB/s of input.
mkdir -p "$tmp/ers/src" "$tmp/ers/.cargo"
cat > "$tmp/ers/Cargo.toml" <<'EOF'
[package]
name = "ers_decode"
version = "0.1.0"
edition = "2021"
[dependencies]
encoding_rs = "0.8"
[profile.release]
codegen-units = 1
lto = true
EOF
cat > "$tmp/ers/.cargo/config.toml" <<EOF
[source.crates-io]
replace-with = "debian"
[source.debian]
directory = "$registry"
[net]
offline = true
EOF
cat > "$tmp/ers/src/main.rs" <<'EOF'
use std::time::Instant;
fn main() {
    let args: Vec<String> = std::env::args().collect();
    let data = std::fs::read(&args[1]).expect("read");
    let stream = args[2] == "stream";
    let rounds: usize = args[3].parse().unwrap();
    let mut out = vec![0u8; if stream { 65536 } else { data.len() * 3 / 2 + 16 }];
    let mut times = Vec::new();
    for _ in 0..rounds {
        let t0 = Instant::now();
        let mut dec = encoding_rs::EUC_KR.new_decoder_without_bom_handling();
        let mut src = &data[..];
        loop {
            let (res, read, _) = dec.decode_to_utf8_without_replacement(src, &mut out, true);
            src = &src[read..];
            match res {
                encoding_rs::DecoderResult::InputEmpty => break,
                encoding_rs::DecoderResult::OutputFull => continue,
                encoding_rs::DecoderResult::Malformed(_, _) => panic!("malformed input"),
            }
        }
        std::hint::black_box(&out);
        times.push(t0.elapsed().as_secs_f64());
    }
    times.sort_by(|a, b| a.partial_cmp(b).unwrap());
    println!("{:.1}", data.len() as f64 / 1e6 / times[times.len() / 2]);
}
EOF
(cd "$tmp/ers" && cargo build --release --offline -q)

# The module side: the same file through the module file, the same way.
cat > "$tmp/module_decode.cpp" <<'EOF'
#include <dlfcn.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
using conv_fn = size_t (*)(void *, const char **, size_t *, char **, size_t *);
int main(int, char **argv)
{
    std::ifstream f(argv[2], std::ios::binary);
    const std::string in((std::istreambuf_iterator<char>(f)), {});
    const bool stream = std::strcmp(argv[3], "stream") == 0;
    const int rounds = std::atoi(argv[4]);
    void *h = dlopen(argv[1], RTLD_NOW);
    if (h == nullptr) { std::fprintf(stderr, "%s\n", dlerror()); return 2; }
    auto open = reinterpret_cast<void *(*)(int, void *)>(dlsym(h, "_icv_open_attr"));
    auto conv = reinterpret_cast<conv_fn>(dlsym(h, "_icv_iconv"));
    auto close = reinterpret_cast<void (*)(void *)>(dlsym(h, "_icv_close"));
    std::vector<char> out(stream ? 65536 : in.size() * 3 / 2 + 16, 0);
    std::vector<double> t;
    for (int r = 0; r < rounds; ++r) {
        void *cd = open(0, nullptr);
        const auto t0 = std::chrono::steady_clock::now();
        const char *ip = in.data();
        size_t il = in.size();
        for (bool ended = false; !ended;) {
            char *op = out.data();
            size_t ol = out.size();
            ended = il == 0;
            const size_t rc = ended ? conv(cd, nullptr, nullptr, &op, &ol) : conv(cd, &ip, &il, &op, &ol);
            asm volatile("" : : "r"(out.data()) : "memory");
            if (rc == static_cast<size_t>(-1)) {
                ended = false;
                if (op == out.data()) { std::perror("conversion"); return 3; }
            }
        }
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        close(cd);
    }
    std::sort(t.begin(), t.end());
    std::printf("%.1f\n", in.size() / 1e6 / t[t.size() / 2]);
}
EOF
c++ -O2 -std=c++20 "$tmp/module_decode.cpp" -o "$tmp/module_decode" -ldl

"$build/bench/icv_speed" --write-texts "$tmp" --mib "$mib"
echo "text,mode,module_mbps,encoding_rs_mbps,ratio"
for text in ascii dense catalogue short messages subtitles; do
    for mode in whole stream; do
        # Three alternations of 7 rounds each, the middle figure of each side.
        m=(); r=()
        for k in 1 2 3; do
            r+=("$(taskset -c "$core" "$tmp/ers/target/release/ers_decode" "$tmp/$text.cp949" $mode 7)")
            m+=("$(taskset -c "$core" "$tmp/module_decode" "$build/modules/CP949%UTF-8.so" "$tmp/$text.cp949" $mode 7)")
        done
        mm=$(printf '%s\n' "${m[@]}" | sort -n | sed -n 2p)
        rr=$(printf '%s\n' "${r[@]}" | sort -n | sed -n 2p)
        echo "$text,$mode,$mm,$rr,$(awk -v a="$mm" -v b="$rr" 'BEGIN { printf "%.2f", a / b }')"
    done
done
