// Throughput of the module files against the C library's iconv on the same
// texts, measured side by side in one run.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "generic_iconv.h"
#include "iso2022kr-iconv/icvh.h"

namespace {

using iconv_fn = size_t (*)(void *, const char **, size_t *, char **, size_t *);
using generic_fn = size_t (*)(conv_state *, const char **, size_t *, char **, size_t *);

// Loads one module and keeps its entry points as plain function pointers. There is no dlclose, so
// the pointers stay usable until the process ends, and copies of this struct share one handle.
struct module_file {
    void *handle = nullptr;
    void *(*open)() = nullptr;
    iconv_fn conv = nullptr;
    generic_fn generic = nullptr;
    void (*close)(void *) = nullptr;

    // Ends the process with status 1 when the module cannot be loaded, because no benchmark that
    // asked for it could go on.
    explicit module_file(const char *path)
    {
        // RTLD_NOW resolves the module's symbols here, so no lazy binding falls into a timed loop.
        // RTLD_LOCAL keeps the modules apart, as they export the same names, such as _icv_open.
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            std::fprintf(stderr, "cannot load the module: %s\n", dlerror());
            std::exit(1);
        }
        open = reinterpret_cast<void *(*)()>(dlsym(handle, "_icv_open"));
        conv = reinterpret_cast<iconv_fn>(dlsym(handle, "_icv_iconv"));
        generic = reinterpret_cast<generic_fn>(dlsym(handle, "_generic_iconv"));
        close = reinterpret_cast<void (*)(void *)>(dlsym(handle, "_icv_close"));
    }
};

// Loaded on the first call and kept for the whole run. A benchmark that is filtered out therefore
// does not need its module file, and callers take the reference before their timed loop starts.
const module_file &module()
{
    static const module_file m(ICV_MODULE_DIR "/ISO2022-KR%UCS-4BE.so");
    return m;
}

const module_file &reverse_module()
{
    static const module_file m(ICV_MODULE_DIR "/UCS-4BE%ISO2022-KR.so");
    return m;
}

const module_file &utf8_module()
{
    static const module_file m(ICV_MODULE_DIR "/ISO2022-KR%UTF-8.so");
    return m;
}

const module_file &from_utf8_module()
{
    static const module_file m(ICV_MODULE_DIR "/UTF-8%ISO2022-KR.so");
    return m;
}

// About 1 MiB of text: lines that mix ASCII words and runs of Hangul
// syllables (and some Hanja), the share of Korean given in percent.
std::string make_text(int korean_percent)
{
    // The fixed seed gives the same text in every run, so results can be compared between runs.
    std::mt19937 rng(7);
    // The designation stands once, at the very start, ahead of the first SO.
    std::string s = "\x1b$)C";
    // The size is tested between lines only, so the text ends with a whole line and runs past 1
    // MiB by less than one line.
    while (s.size() < (1u << 20)) {
        for (int w = 0; w < 12; ++w) {
            // The remainder is 0 to 99, so 0 percent never takes this branch and 100 always does.
            // The share counts words, not bytes.
            if (static_cast<int>(rng() % 100) < korean_percent) {
                // Each Korean word is wrapped in its own SO and SI, so the space and newline after
                // it are read in single-byte mode and the text ends in that mode.
                s += '\x0e';
                const int n = 1 + static_cast<int>(rng() % 6);
                for (int i = 0; i < n; ++i) {
                    const bool hanja = rng() % 10 == 0;
                    // Lead bytes are 0x30 to 0x48 for Hangul and 0x4A to 0x7C for Hanja, which
                    // steps over row 0x49. With a second byte of 0x21 to 0x7E, every pair drawn is
                    // an assigned KS X 1001 character.
                    s += static_cast<char>(hanja ? 0x4A + rng() % 0x33 : 0x30 + rng() % 0x19);
                    s += static_cast<char>(0x21 + rng() % 0x5E);
                }
                s += '\x0f';
            } else {
                const int n = 2 + static_cast<int>(rng() % 7);
                for (int i = 0; i < n; ++i)
                    s += static_cast<char>('a' + rng() % 26);
            }
            s += ' ';
        }
        s += '\n';
    }
    return s;
}

// The first call builds all three texts, whichever share is asked for. Any share other than 0 or
// 50 gets the all-Korean text.
const std::string &text(int korean_percent)
{
    static const std::string texts[] = {make_text(0), make_text(50), make_text(100)};
    return texts[korean_percent == 0 ? 0 : korean_percent == 50 ? 1 : 2];
}

// The same texts as UCS-4BE or UTF-8, for the reverse directions.
std::string convert_text(const module_file &m, const std::string &iso)
{
    void *cd = m.open();
    // Four bytes of output for each byte of input is the upper bound: an ASCII byte becomes 4
    // bytes of UCS-4BE, while a two-byte Korean pair becomes 4 there or 3 in UTF-8.
    std::string out(iso.size() * 4, '\0');
    const char *ip = iso.data();
    size_t il = iso.size();
    char *op = out.data();
    size_t ol = out.size();
    m.conv(cd, &ip, &il, &op, &ol);
    m.close(cd);
    // The call leaves the unused room in ol, so the difference is the length written.
    out.resize(out.size() - ol);
    return out;
}

// The input for the reverse direction comes from the forward module, so the first call also loads
// that module and converts all three texts.
const std::string &ucs4_text(int korean_percent)
{
    static const std::string texts[] = {convert_text(module(), text(0)), convert_text(module(), text(50)),
                                        convert_text(module(), text(100))};
    return texts[korean_percent == 0 ? 0 : korean_percent == 50 ? 1 : 2];
}

const std::string &utf8_text(int korean_percent)
{
    static const std::string texts[] = {convert_text(utf8_module(), text(0)), convert_text(utf8_module(), text(50)),
                                        convert_text(utf8_module(), text(100))};
    return texts[korean_percent == 0 ? 0 : korean_percent == 50 ? 1 : 2];
}

constexpr size_t OUT_CHUNK = 64 * 1024;

// Times repeated conversions of the whole input through one small output buffer. The handle is not
// reset between passes, so the state at the end of one pass carries into the next. Taking the
// callable as a template parameter avoids an indirect call around each conversion.
template <class Convert>
void run(benchmark::State &state, const std::string &in, Convert convert)
{
    std::vector<char> out(OUT_CHUNK);
    for (auto _ : state) {
        const char *ip = in.data();
        size_t il = in.size();
        while (il > 0) {
            char *op = out.data();
            size_t ol = out.size();
            // E2BIG is the normal way round this loop: the input position is kept and the output
            // starts again at the front of the buffer. For 1 MiB of ASCII to UCS-4BE, a 64 KiB
            // buffer holds 16,384 characters, which makes about 64 calls per pass. Any other error
            // ends the benchmark, and the caller still closes its handle.
            if (convert(&ip, &il, &op, &ol) == static_cast<size_t>(-1) && errno != E2BIG) {
                state.SkipWithError("conversion failed");
                return;
            }
            benchmark::DoNotOptimize(out.data());
        }
    }
    // The rate counts input bytes, so it compares converters on the same text, but not opposite
    // directions, whose inputs differ in size.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_module(benchmark::State &state)
{
    const module_file &m = module();
    // Opened outside the timed loop, so only conversion is measured.
    void *cd = m.open();
    run(state, text(static_cast<int>(state.range(0))),
        [&](const char **ip, size_t *il, char **op, size_t *ol) { return m.conv(cd, ip, il, op, ol); });
    m.close(cd);
}

// Calls _generic_iconv directly on a handle from the same _icv_open. Set against BM_module on the
// same text, it shows what the module's own path behind _icv_iconv gains.
void BM_module_descriptor_path(benchmark::State &state)
{
    const module_file &m = module();
    void *cd = m.open();
    run(state, text(static_cast<int>(state.range(0))), [&](const char **ip, size_t *il, char **op, size_t *ol) {
        return m.generic(static_cast<conv_state *>(cd), ip, il, op, ol);
    });
    m.close(cd);
}

// The C library's converter from one encoding to another on a text.
void c_library(benchmark::State &state, const char *to, const char *from, const std::string &in)
{
    // iconv_open takes the target encoding first, then the source.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("the C library has no ISO-2022-KR converter");
        return;
    }
    run(state, in, [&](const char **ip, size_t *il, char **op, size_t *ol) {
        // POSIX declares the input as char **, though iconv only moves the pointer and does not
        // write to the text.
        return iconv(cd, const_cast<char **>(ip), il, op, ol);
    });
    iconv_close(cd);
}

void module_call(benchmark::State &state, const module_file &m, const std::string &in)
{
    void *cd = m.open();
    run(state, in, [&](const char **ip, size_t *il, char **op, size_t *ol) { return m.conv(cd, ip, il, op, ol); });
    m.close(cd);
}

void BM_utf8_module(benchmark::State &state)
{
    module_call(state, utf8_module(), text(static_cast<int>(state.range(0))));
}

void BM_utf8_c_library_iconv(benchmark::State &state)
{
    c_library(state, "UTF-8", "ISO-2022-KR", text(static_cast<int>(state.range(0))));
}

// The UTF-8 input is made by the opposite module while the arguments are evaluated, before timing
// begins.
void BM_from_utf8_module(benchmark::State &state)
{
    module_call(state, from_utf8_module(), utf8_text(static_cast<int>(state.range(0))));
}

void BM_from_utf8_c_library_iconv(benchmark::State &state)
{
    c_library(state, "ISO-2022-KR", "UTF-8", utf8_text(static_cast<int>(state.range(0))));
}

void BM_c_library_iconv(benchmark::State &state)
{
    iconv_t cd = iconv_open("UCS-4BE", "ISO-2022-KR");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("the C library has no ISO-2022-KR converter");
        return;
    }
    run(state, text(static_cast<int>(state.range(0))), [&](const char **ip, size_t *il, char **op, size_t *ol) {
        return iconv(cd, const_cast<char **>(ip), il, op, ol);
    });
    iconv_close(cd);
}

void BM_reverse_module(benchmark::State &state)
{
    const module_file &m = reverse_module();
    void *cd = m.open();
    run(state, ucs4_text(static_cast<int>(state.range(0))),
        [&](const char **ip, size_t *il, char **op, size_t *ol) { return m.conv(cd, ip, il, op, ol); });
    m.close(cd);
}

void BM_reverse_c_library_iconv(benchmark::State &state)
{
    iconv_t cd = iconv_open("ISO-2022-KR", "UCS-4BE");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("the C library has no ISO-2022-KR converter");
        return;
    }
    run(state, ucs4_text(static_cast<int>(state.range(0))), [&](const char **ip, size_t *il, char **op, size_t *ol) {
        return iconv(cd, const_cast<char **>(ip), il, op, ol);
    });
    iconv_close(cd);
}

void BM_open_convert_close(benchmark::State &state)
{
    // The one-shot call on a short line, which opens and closes every time.
    const module_file &m = module();
    // Looked up before the loop, so the symbol search is not part of the measured cost.
    auto iconvstr = reinterpret_cast<size_t (*)(const char *, size_t *, char *, size_t *, int)>(
        dlsym(m.handle, "_icv_iconvstr"));
    const std::string line = text(50).substr(0, 80);
    char out[1024];
    for (auto _ : state) {
        // The call updates both counts through their pointers, so each pass has to set them
        // afresh.
        size_t il = line.size(), ol = sizeof out;
        benchmark::DoNotOptimize(iconvstr(line.data(), &il, out, &ol, 0));
    }
}

// One line of mail in a conversion of its own: open, convert, reset, close,
// as hosts that convert many short strings (headers, fields) do.
const char one_line[] = "\x1b$)CSubject: workshop schedule: \x0e?,<v@OA$\x0f for 18-19 April, \x0eH8=E?d8A\x0f\n";
// Leaves out the terminating NUL, which would otherwise be converted as one more character.
constexpr size_t one_line_len = sizeof one_line - 1;  // 71 bytes
// The characters are 28 + 4 + 18 + 4 + 1 = 55. The four designation bytes and the four SO and SI
// bytes produce no output, so the whole line gives 220 bytes.
constexpr size_t one_line_ucs4_len = 4 * 55;          // 55 characters

// Runs after the timed loop and so judges the last pass only. With a 512-byte buffer, a whole
// conversion leaves 292 bytes of room.
void one_line_check(benchmark::State &state, size_t in_left, size_t out_left, size_t out_size)
{
    if (in_left != 0 || out_size - out_left != one_line_ucs4_len)
        state.SkipWithError("the line did not convert whole");
}

void BM_one_line_iconvstr(benchmark::State &state)
{
    const module_file &m = module();
    auto iconvstr = reinterpret_cast<size_t (*)(const char *, size_t *, char *, size_t *, int)>(
        dlsym(m.handle, "_icv_iconvstr"));
    char out[512];
    size_t il = 0, ol = 0;
    for (auto _ : state) {
        il = one_line_len;
        ol = sizeof out;
        benchmark::DoNotOptimize(iconvstr(one_line, &il, out, &ol, 0));
        benchmark::ClobberMemory();
    }
    one_line_check(state, il, ol, sizeof out);
}

void BM_one_line_module(benchmark::State &state)
{
    const module_file &m = module();
    char out[512];
    size_t il = 0, ol = 0;
    for (auto _ : state) {
        // Open and close are inside the loop on purpose: for a line this short they are part of
        // the cost being measured.
        void *cd = m.open();
        const char *ip = one_line;
        char *op = out;
        il = one_line_len;
        ol = sizeof out;
        benchmark::DoNotOptimize(m.conv(cd, &ip, &il, &op, &ol));
        // Null input asks for the reset that ends a conversion. It goes on with the same op and
        // ol, so bytes it wrote would count in the final check.
        benchmark::DoNotOptimize(m.conv(cd, nullptr, nullptr, &op, &ol));
        m.close(cd);
        benchmark::ClobberMemory();
    }
    one_line_check(state, il, ol, sizeof out);
}

// The same through the host library, which also checks every handle it is
// given.
void BM_one_line_host(benchmark::State &state)
{
    // Has to come before the first icvh_open, which looks for its module there.
    icvh_set_module_dir(ICV_MODULE_DIR);
    char out[512];
    size_t il = 0, ol = 0;
    for (auto _ : state) {
        icvh_t cd = icvh_open("UCS-4BE", "ISO-2022-KR");
        if (cd == reinterpret_cast<icvh_t>(-1)) {
            state.SkipWithError(icvh_error());
            // Nothing is open at this point, and returning also passes over the check, which would
            // have no converted line to judge.
            return;
        }
        const char *ip = one_line;
        char *op = out;
        il = one_line_len;
        ol = sizeof out;
        benchmark::DoNotOptimize(icvh_iconv(cd, &ip, &il, &op, &ol));
        benchmark::DoNotOptimize(icvh_iconv(cd, nullptr, nullptr, &op, &ol));
        icvh_close(cd);
        benchmark::ClobberMemory();
    }
    one_line_check(state, il, ol, sizeof out);
}

void BM_one_line_c_library_iconv(benchmark::State &state)
{
    char out[512];
    size_t il = 0, ol = 0;
    for (auto _ : state) {
        iconv_t cd = iconv_open("UCS-4BE", "ISO-2022-KR");
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            state.SkipWithError("the C library has no ISO-2022-KR converter");
            return;
        }
        // A fresh pointer for each pass, since iconv advances it. The cast only satisfies the
        // signature, and the constant text is not written.
        char *ip = const_cast<char *>(one_line);
        char *op = out;
        il = one_line_len;
        ol = sizeof out;
        benchmark::DoNotOptimize(iconv(cd, &ip, &il, &op, &ol));
        benchmark::DoNotOptimize(iconv(cd, nullptr, nullptr, &op, &ol));
        iconv_close(cd);
        benchmark::ClobberMemory();
    }
    one_line_check(state, il, ol, sizeof out);
}

}  // namespace

// The argument is the Korean share that the benchmark reads with state.range(0). Only 0, 50 and
// 100 have texts of their own, so another value here would be measured on the all-Korean text.
BENCHMARK(BM_module)->Arg(0)->Arg(50)->Arg(100);
BENCHMARK(BM_module_descriptor_path)->Arg(0)->Arg(50)->Arg(100);
BENCHMARK(BM_c_library_iconv)->Arg(0)->Arg(50)->Arg(100);
BENCHMARK(BM_reverse_module)->Arg(0)->Arg(50)->Arg(100);
BENCHMARK(BM_reverse_c_library_iconv)->Arg(0)->Arg(50)->Arg(100);
BENCHMARK(BM_utf8_module)->Arg(0)->Arg(50)->Arg(100);
BENCHMARK(BM_utf8_c_library_iconv)->Arg(0)->Arg(50)->Arg(100);
BENCHMARK(BM_from_utf8_module)->Arg(0)->Arg(50)->Arg(100);
BENCHMARK(BM_from_utf8_c_library_iconv)->Arg(0)->Arg(50)->Arg(100);
BENCHMARK(BM_open_convert_close);
BENCHMARK(BM_one_line_iconvstr);
BENCHMARK(BM_one_line_module);
BENCHMARK(BM_one_line_host);
BENCHMARK(BM_one_line_c_library_iconv);
BENCHMARK_MAIN();
