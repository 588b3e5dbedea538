// The cost of icvh_detect on the first 64 KiB of a text against converting
// the same bytes to UTF-8 with the module the detection names, side by side
// in one run: BM_detect/N and BM_convert/N take the same text N.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "detect_texts.h"

namespace {

using namespace detect_bench;

struct bench_text {
    const char *label;
    const char *encoding;   // the module's source name
    std::string bytes;
};

// 64 KiB of each kind of text in the encodings where detection works
// hardest: plain ASCII, mostly ASCII with some Korean, Korean prose.
const std::vector<bench_text> &texts()
{
    static const std::vector<bench_text> all = [] {
        if (std::getenv("ICVH_MODULE_DIR") == nullptr)
            icvh_set_module_dir(ICV_MODULE_DIR);
        std::vector<bench_text> out;
        struct text_kind {
            const char *label;
            const char *encoding;
            int kind;   // 0 ASCII, 1 mostly ASCII, 2 prose
        };
        const text_kind kinds[] = {
            {"ascii", "UTF-8", 0},        {"mostly-ascii EUC-KR", "EUC-KR", 1}, {"prose EUC-KR", "EUC-KR", 2},
            {"prose CP949", "CP949", 2},  {"prose JOHAB", "JOHAB", 2},          {"prose UTF-8", "UTF-8", 2},
            {"prose ISO-2022-KR", "ISO-2022-KR", 2}, {"mostly-ascii UTF-8", "UTF-8", 1},
            {"mostly-ascii ISO-2022-KR", "ISO-2022-KR", 1},
        };
        for (const text_kind &s : kinds) {
            std::mt19937 rng(12345);
            const bool all_syllables = std::string(s.encoding) == "CP949" || std::string(s.encoding) == "JOHAB";
            // Twice the sample in UTF-8, so that the text in its own
            // encoding fills the sample even where it is shorter than UTF-8.
            const std::size_t utf8_bytes = 2 * ICVH_DETECT_MAX;
            const std::string utf8 = s.kind == 0 ? ascii_text(rng, utf8_bytes)
                                     : s.kind == 1 ? mostly_ascii(rng, utf8_bytes)
                                                   : prose(rng, all_syllables, utf8_bytes);
            std::string bytes;
            std::vector<std::size_t> ends;
            write_text(s.encoding, utf8_to_ucs4(utf8), bytes, ends);
            std::size_t n = 0;
            while (n < ends.size() && ends[n] <= ICVH_DETECT_MAX)
                ++n;
            out.push_back({s.label, s.encoding, bytes.substr(0, ends[n - 1])});
        }
        return out;
    }();
    return all;
}

void BM_detect(benchmark::State &state)
{
    const bench_text &t = texts()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(t.label);
    icvh_detection d{};
    d.size = sizeof d;
    for (auto _ : state) {
        icvh_detect(t.bytes.data(), t.bytes.size(), 0, &d);
        benchmark::DoNotOptimize(d);
    }
    if (d.name == nullptr || std::string(d.name) != (std::string(t.encoding) == "UTF-8" && state.range(0) == 0 ? "ASCII" : t.encoding))
        state.SkipWithError("detected another encoding");
    state.counters["examined"] = static_cast<double>(d.examined);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(t.bytes.size()));
}

void BM_convert(benchmark::State &state)
{
    const bench_text &t = texts()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(t.label);
    const bool identity = std::string(t.encoding) == "UTF-8";
    icvh_t cd = icvh_open(identity ? "UCS-4BE" : "UTF-8", t.encoding);
    std::string out(t.bytes.size() * 4 + 64, '\0');
    for (auto _ : state) {
        const char *ip = t.bytes.data();
        std::size_t il = t.bytes.size();
        char *op = out.data();
        std::size_t ol = out.size();
        icvh_iconv(cd, &ip, &il, &op, &ol);
        icvh_iconv(cd, nullptr, nullptr, &op, &ol);
        benchmark::DoNotOptimize(op);
    }
    icvh_close(cd);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(t.bytes.size()));
}

}  // namespace

BENCHMARK(BM_detect)->DenseRange(0, 8);
BENCHMARK(BM_convert)->DenseRange(0, 8);
BENCHMARK_MAIN();
