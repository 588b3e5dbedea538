// Speed of the module files against the C library's iconv on the generated
// texts of bench_texts.h, measured side by side in one process.
//
// For every text, pair and mode ("whole": the text in one call; "stream":
// the text through a 64 KiB output buffer) it first checks that the module
// and the C library give the same result, then times both in alternating
// rounds and reports the median of the per-round ratios.  For ASCII it also
// times the ceiling of the pair: a plain widening loop to UCS-4BE, a copy to
// UTF-8.  A last case sets FLAG_ILLEGAL_FROM_HEX against the plain module.
//
//   icv_speed [--mib N] [--rounds N] [--csv FILE] [--pair NAME] [--text NAME]
//             [--modules DIR]   module files from DIR instead of the build's
//             [--against DIR]   compare with the module files in DIR, not the C library
//   icv_speed --write-texts DIR [--mib N]
//     the texts as files NAME.iso2022kr, .ucs4be, .utf8, and .cp949 and
//     .johab as the pairs with Unicode read them
//   icv_speed --list-pairs          every module's pair, FROM>TO, one a line
//   icv_speed --once PAIR TEXT MODE module|clib [--mib N] [--repeat N]
//     one conversion (or N) and nothing else, for callgrind and perf
#include <dlfcn.h>
#include <iconv.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_texts.h"
#include "generic_iconv.h"

namespace {

constexpr std::size_t STREAM_ROOM = 64 * 1024;

// An encoding as the bench uses it: its id in encodings.def, the name the
// C library knows it by, and the name of its module files.
struct encoding_spec {
    std::string id;
    std::string clib_name;
    std::string file_name;
};

// Every module of encodings.def: the build's list.
struct pair_spec {
    std::string name;         // FROM>TO, with the names the tool shows
    std::string module_file;  // FROM%TO.so
    encoding_spec from;
    encoding_spec to;
};

encoding_spec encoding_of(const char *id)
{
    struct entry {
        const char *id;
        const char *name;
        const char *shown;
    };
    static const entry encodings[] = {
#define ICV_ENCODING(id, directory, source, name, shown, ...) {#id, name, shown},
#include "encodings.def"
    };
    for (const entry &e : encodings)
        if (std::strcmp(e.id, id) == 0)
            return {e.id, e.shown, e.name};
    std::fprintf(stderr, "icv_speed: encodings.def names no encoding %s\n", id);
    std::exit(2);
}

std::vector<pair_spec> every_pair()
{
    static const char *const ids[] = {
#define ICV_ENCODING(id, ...) #id,
#include "encodings.def"
    };
    // Every ordered pair of encodings, each with itself: the modules.
    std::vector<pair_spec> pairs;
    for (const char *from : ids) {
        for (const char *to : ids) {
            pair_spec p;
            p.from = encoding_of(from);
            p.to = encoding_of(to);
            p.name = p.from.clib_name + ">" + p.to.clib_name;
            p.module_file = p.from.file_name + "%" + p.to.file_name + ".so";
            pairs.push_back(p);
        }
    }
    return pairs;
}

const std::vector<pair_spec> PAIRS = every_pair();

// The text in encoding e: the generated forms, and for any other encoding
// the C library's conversion of the UCS-4BE form (empty when it has none).
std::string convert_with_clib(const std::string &in, const char *from, const char *to);

const std::string &text_in(const bench::generated_text &t, const encoding_spec &e)
{
    if (e.id == "iso2022kr")
        return t.iso2022kr;
    if (e.id == "ucs4be")
        return t.ucs4be;
    if (e.id == "utf8")
        return t.utf8;
    // Kept with the text itself: a cache keyed by the text's address would
    // hand the next text, made at the same address, this one's forms.
    auto it = t.other_forms.find(e.id);
    if (it == t.other_forms.end())
        it = t.other_forms.emplace(e.id, convert_with_clib(t.ucs4be, "UCS-4BE", e.clib_name.c_str())).first;
    return it->second;
}

// Whether a pair runs on the text with syllables outside KS X 1001's 2,350:
// when both ends hold every syllable and one of them is CP949 or JOHAB,
// whose speed on those syllables is what the bench measures.
bool on_all_syllables(const pair_spec &p)
{
    const auto holds_all = [](const encoding_spec &e) {
        return e.id == "cp949" || e.id == "johab" || e.id == "ucs4be" || e.id == "utf8";
    };
    const auto korean = [](const encoding_spec &e) { return e.id == "cp949" || e.id == "johab"; };
    return holds_all(p.from) && holds_all(p.to) && (korean(p.from) || korean(p.to));
}

using iconv_fn = size_t (*)(void *, const char **, size_t *, char **, size_t *);

// One open conversion of either kind behind the same call.
struct converter {
    void *cd = nullptr;
    iconv_fn conv = nullptr;
    void (*close)(void *) = nullptr;

    size_t operator()(const char **ip, size_t *il, char **op, size_t *ol) const { return conv(cd, ip, il, op, ol); }
    ~converter()
    {
        if (cd != nullptr)
            close(cd);
    }
};

size_t clib_iconv(void *cd, const char **ip, size_t *il, char **op, size_t *ol)
{
    return iconv(static_cast<iconv_t>(cd), const_cast<char **>(ip), il, op, ol);
}
void clib_close(void *cd) { iconv_close(static_cast<iconv_t>(cd)); }

// Where the module files are loaded from: the build's, or --modules DIR.
const char *module_dir = ICV_MODULE_DIR;

struct module_file {
    void *handle = nullptr;
    void *(*open_attr)(int, void *) = nullptr;
    iconv_fn conv = nullptr;
    void (*close)(void *) = nullptr;

    bool load(const char *file, const char *dir = nullptr)
    {
        const std::string path = std::string(dir != nullptr ? dir : module_dir) + "/" + file;
        struct stat sb;
        if (stat(path.c_str(), &sb) != 0)
            return false;
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            std::fprintf(stderr, "icv_speed: %s\n", dlerror());
            std::exit(2);
        }
        open_attr = reinterpret_cast<void *(*)(int, void *)>(dlsym(handle, "_icv_open_attr"));
        conv = reinterpret_cast<iconv_fn>(dlsym(handle, "_icv_iconv"));
        close = reinterpret_cast<void (*)(void *)>(dlsym(handle, "_icv_close"));
        return open_attr != nullptr && conv != nullptr && close != nullptr;
    }
};

void open_module(converter &c, const module_file &m, int flags)
{
    c.cd = m.open_attr(flags, nullptr);
    if (c.cd == reinterpret_cast<void *>(-1)) {
        std::perror("icv_speed: _icv_open_attr");
        std::exit(2);
    }
    c.conv = m.conv;
    c.close = m.close;
}

bool open_clib(converter &c, const pair_spec &p)
{
    iconv_t cd = iconv_open(p.to.clib_name.c_str(), p.from.clib_name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    c.cd = cd;
    c.conv = clib_iconv;
    c.close = clib_close;
    return true;
}

[[noreturn]] void conversion_failed(const char *what, std::size_t at)
{
    std::fprintf(stderr, "icv_speed: %s failed at input byte %zu: %s\n", what, at, std::strerror(errno));
    std::exit(3);
}

// One conversion of the whole text, ended by the reset call.  `out` has room
// for all of it (whole) or STREAM_ROOM bytes that are emptied after every
// E2BIG (stream).  With `keep` the output is appended there.  Returns the
// output bytes.  Not inlined: callgrind counts exactly this function.
std::size_t convert_text(const converter &c, const std::string &in, char *out, std::size_t room, std::string *keep);

[[gnu::noinline]] std::size_t measured_conversion(const converter &c, const std::string &in, char *out,
                                                  std::size_t room, std::string *keep)
{
    return convert_text(c, in, out, room, keep);
}

// The conversion itself; the texts the bench prepares with the C library
// come through here directly, so callgrind does not count them.
std::size_t convert_text(const converter &c, const std::string &in, char *out, std::size_t room, std::string *keep)
{
    const char *ip = in.data();
    std::size_t il = in.size();
    std::size_t total = 0;
    for (;;) {
        char *op = out;
        std::size_t ol = room;
        const bool ended = il == 0;
        const size_t r = ended ? c(nullptr, nullptr, &op, &ol) : c(&ip, &il, &op, &ol);
        const std::size_t n = room - ol;
        total += n;
        if (keep != nullptr)
            keep->append(out, n);
        if (r == static_cast<size_t>(-1)) {
            if (errno != E2BIG || n == 0)
                conversion_failed("conversion", in.size() - il);
            continue;
        }
        if (ended)
            return total;
        if (il != 0)
            conversion_failed("conversion (stopped early)", in.size() - il);
    }
}

// The ceilings of ASCII: every byte widened to four, or copied.
// The widening is written so that the compiler vectorizes it: each byte
// becomes the 32-bit word whose bytes in memory are 00 00 00 b.
[[gnu::noinline]] void widen_to_ucs4be(const unsigned char *__restrict in, std::size_t n,
                                       unsigned char *__restrict out)
{
    constexpr unsigned shift = std::endian::native == std::endian::little ? 24 : 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t v = static_cast<std::uint32_t>(in[i]) << shift;
        std::memcpy(out + 4 * i, &v, 4);
    }
}

std::size_t ceiling_pass(bool widen, const std::string &in, char *out, std::size_t room)
{
    const auto *p = reinterpret_cast<const unsigned char *>(in.data());
    const std::size_t step = widen ? room / 4 : room;
    for (std::size_t done = 0; done < in.size(); done += step) {
        const std::size_t n = std::min(step, in.size() - done);
        if (widen)
            widen_to_ucs4be(p + done, n, reinterpret_cast<unsigned char *>(out));
        else
            std::memcpy(out, p + done, n);
        asm volatile("" : : "r"(out) : "memory");
        if (room >= in.size() * 4)  // whole: every piece goes to its own place
            out += widen ? n * 4 : n;
    }
    return in.size();
}

double seconds_of(auto &&f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The C library's conversion of a whole text; empty when it cannot.
std::string convert_with_clib(const std::string &in, const char *from, const char *to)
{
    converter c;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    c.cd = cd;
    c.conv = clib_iconv;
    c.close = clib_close;
    std::vector<char> buf(in.size() * 4 + 64);
    std::string out;
    convert_text(c, in, buf.data(), buf.size(), &out);
    return out;
}

struct options {
    std::size_t mib = 32;
    int rounds = 9;
    const char *csv = nullptr;
    const char *pair = nullptr;
    const char *text = nullptr;
    int repeat = 1;
    const char *against = nullptr;  // module files to compare with instead of the C library
};

struct row {
    std::string kind, text, pair, mode;
    double module_mbps, reference_mbps, ratio, ceiling_mbps, ceiling_share;
};

void print_row(std::FILE *f, const row &r)
{
    std::fprintf(f, "%s,%s,%s,%s,%.1f,%.1f,%.3f,", r.kind.c_str(), r.text.c_str(), r.pair.c_str(), r.mode.c_str(),
                 r.module_mbps, r.reference_mbps, r.ratio);
    if (r.ceiling_mbps > 0)
        std::fprintf(f, "%.1f,%.3f\n", r.ceiling_mbps, r.ceiling_share);
    else
        std::fprintf(f, ",\n");
}

// Times `a` against `b` (and the ceiling when asked) in alternating rounds.
row compare(const options &o, const std::string &in, const converter &a, const converter &b, bool widen,
            bool whole, bool with_ceiling, std::vector<char> &buf)
{
    const std::size_t room = whole ? buf.size() : STREAM_ROOM;
    std::vector<double> ta, tb, tc, ratios, shares;
    for (int round = 0; round < o.rounds; ++round) {
        const auto time_a = [&] { return seconds_of([&] { measured_conversion(a, in, buf.data(), room, nullptr); }); };
        const auto time_b = [&] { return seconds_of([&] { measured_conversion(b, in, buf.data(), room, nullptr); }); };
        double sa, sb;
        if (round % 2 == 0) {
            sa = time_a();
            sb = time_b();
        } else {
            sb = time_b();
            sa = time_a();
        }
        ta.push_back(sa);
        tb.push_back(sb);
        ratios.push_back(sb / sa);
        if (with_ceiling) {
            const double sc = seconds_of([&] { ceiling_pass(widen, in, buf.data(), room); });
            tc.push_back(sc);
            shares.push_back(sc / sa);
        }
    }
    const double mb = static_cast<double>(in.size()) / 1e6;
    row r;
    r.module_mbps = mb / median(ta);
    r.reference_mbps = mb / median(tb);
    r.ratio = median(ratios);
    r.ceiling_mbps = with_ceiling ? mb / median(tc) : 0;
    r.ceiling_share = with_ceiling ? median(shares) : 0;
    return r;
}

// Converts once with each and checks that both give the text's own
// characters, as the C library reads them back.
void check_agreement(const pair_spec &p, const bench::generated_text &t, const converter &m, const converter &c,
                     std::vector<char> &buf, const char *text_name)
{
    for (const std::size_t room : {buf.size(), STREAM_ROOM}) {
        std::string mod_out, lib_out;
        const std::string &in = text_in(t, p.from);
        measured_conversion(m, in, buf.data(), room, &mod_out);
        measured_conversion(c, in, buf.data(), room, &lib_out);
        const char *to = p.to.clib_name.c_str();
        const bool same = convert_with_clib(mod_out, to, "UCS-4BE") == t.ucs4be &&
                          convert_with_clib(lib_out, to, "UCS-4BE") == t.ucs4be;
        if (!same) {
            std::fprintf(stderr, "icv_speed: %s on %s: the module and the C library disagree\n", p.name.c_str(),
                         text_name);
            std::exit(3);
        }
    }
}

int run_once(int argc, char **argv, const options &o)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: icv_speed --once PAIR TEXT whole|stream module|clib [--mib N]\n");
        return 2;
    }
    const pair_spec *p = nullptr;
    for (const pair_spec &q : PAIRS)
        if (q.name == argv[0])
            p = &q;
    std::size_t which = std::size(bench::TEXTS);
    for (std::size_t i = 0; i < std::size(bench::TEXTS); ++i)
        if (std::strcmp(bench::TEXTS[i].name, argv[1]) == 0)
            which = i;
    if (p == nullptr || which == std::size(bench::TEXTS)) {
        std::fprintf(stderr, "icv_speed: unknown pair or text\n");
        return 2;
    }
    const bool whole = std::strcmp(argv[2], "whole") == 0;
    const bench::generated_text t = bench::make_text(which, o.mib << 20, which != 0 && on_all_syllables(*p));
    const std::string &in = text_in(t, p->from);
    std::vector<char> buf(whole ? in.size() * 4 + 64 : STREAM_ROOM);
    converter c;
    module_file m;
    if (std::strcmp(argv[3], "module") == 0) {
        if (!m.load(p->module_file.c_str())) {
            std::fprintf(stderr, "icv_speed: no module file %s\n", p->module_file.c_str());
            return 2;
        }
        open_module(c, m, 0);
    } else if (!open_clib(c, *p)) {
        std::fprintf(stderr, "icv_speed: the C library cannot convert %s\n", p->name.c_str());
        return 2;
    }
    for (int i = 0; i < o.repeat; ++i)
        measured_conversion(c, in, buf.data(), buf.size(), nullptr);
    std::printf("%zu\n", in.size());
    return 0;
}

int write_texts(const char *dir, const options &o)
{
    for (std::size_t i = 0; i < std::size(bench::TEXTS); ++i) {
        const bench::generated_text t = bench::make_text(i, o.mib << 20);
        // CP949 and JOHAB as the pairs with UCS-4BE and UTF-8 read them:
        // with syllables outside KS X 1001 (none in ASCII).
        const bench::generated_text all = bench::make_text(i, o.mib << 20, i != 0);
        const std::pair<const char *, const std::string *> files[] = {
            {".iso2022kr", &t.iso2022kr},
            {".ucs4be", &t.ucs4be},
            {".utf8", &t.utf8},
            {".cp949", &text_in(all, encoding_of("cp949"))},
            {".johab", &text_in(all, encoding_of("johab"))}};
        for (const auto &[suffix, data] : files) {
            const std::string path = std::string(dir) + "/" + bench::TEXTS[i].name + suffix;
            std::FILE *f = std::fopen(path.c_str(), "wb");
            if (f == nullptr || std::fwrite(data->data(), 1, data->size(), f) != data->size() || std::fclose(f) != 0) {
                std::perror(path.c_str());
                return 2;
            }
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    options o;
    const char *texts_dir = nullptr;
    int once_at = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--mib" && has_value)
            o.mib = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--rounds" && has_value)
            o.rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--csv" && has_value)
            o.csv = argv[++i];
        else if (a == "--pair" && has_value)
            o.pair = argv[++i];
        else if (a == "--text" && has_value)
            o.text = argv[++i];
        else if (a == "--repeat" && has_value)
            o.repeat = std::max(1, std::atoi(argv[++i]));
        else if (a == "--modules" && has_value)
            module_dir = argv[++i];
        else if (a == "--against" && has_value)
            o.against = argv[++i];
        else if (a == "--write-texts" && has_value)
            texts_dir = argv[++i];
        else if (a == "--list-pairs") {
            for (const pair_spec &p : PAIRS)
                std::printf("%s\n", p.name.c_str());
            return 0;
        } else if (a == "--once" && once_at == 0)
            once_at = i + 1, i += 4;
        else {
            std::fprintf(stderr, "usage: icv_speed [--mib N] [--rounds N] [--csv FILE] [--pair NAME] [--text NAME]\n"
                                 "                 [--modules DIR] [--against DIR]\n"
                                 "       icv_speed --write-texts DIR [--mib N]\n"
                                 "       icv_speed --once PAIR TEXT whole|stream module|clib [--mib N]\n");
            return 2;
        }
    }
    if (o.mib == 0)
        o.mib = 1;
    if (once_at != 0)
        return run_once(std::min(4, argc - once_at), argv + once_at, o);
    if (texts_dir != nullptr)
        return write_texts(texts_dir, o);

    std::FILE *csv = stdout;
    if (o.csv != nullptr && (csv = std::fopen(o.csv, "w")) == nullptr) {
        std::perror(o.csv);
        return 2;
    }
    std::fprintf(csv, "kind,text,pair,mode,module_mbps,reference_mbps,ratio,ceiling_mbps,ceiling_share\n");
    std::fprintf(stderr, "%-10s %-20s %-7s %10s %10s %7s %10s %6s   (MB/s of input; ratio: median of %d rounds)\n",
                 "text", "pair", "mode", "module", "C library", "ratio", "ceiling", "share", o.rounds);

    std::vector<module_file> modules(PAIRS.size());
    std::vector<bool> have(PAIRS.size());
    for (std::size_t p = 0; p < PAIRS.size(); ++p) {
        have[p] = modules[p].load(PAIRS[p].module_file.c_str());
        if (!have[p])
            std::fprintf(stderr, "icv_speed: no module file %s; skipped\n", PAIRS[p].module_file.c_str());
    }

    double min_ratio = 1e9;
    for (std::size_t ti = 0; ti < std::size(bench::TEXTS); ++ti) {
        const char *tname = bench::TEXTS[ti].name;
        if (o.text != nullptr && std::strcmp(o.text, tname) != 0)
            continue;
        const bench::generated_text plain_text = bench::make_text(ti, o.mib << 20);
        bench::generated_text all_syllables_text;  // made when a pair needs it; ASCII has no syllables
        for (std::size_t pi = 0; pi < PAIRS.size(); ++pi) {
            const pair_spec &p = PAIRS[pi];
            if (!have[pi] || (o.pair != nullptr && p.name != o.pair))
                continue;
            const bool all = ti != 0 && on_all_syllables(p);
            if (all && all_syllables_text.ucs4be.empty())
                all_syllables_text = bench::make_text(ti, o.mib << 20, true);
            const bench::generated_text &t = all ? all_syllables_text : plain_text;
            converter mod, lib;
            open_module(mod, modules[pi], 0);
            module_file other;
            if (o.against != nullptr) {
                if (!other.load(p.module_file.c_str(), o.against)) {
                    std::fprintf(stderr, "icv_speed: no %s in %s; skipped\n", p.module_file.c_str(), o.against);
                    continue;
                }
                open_module(lib, other, 0);
            } else if (!open_clib(lib, p)) {
                std::fprintf(stderr, "icv_speed: the C library cannot convert %s; skipped\n", p.name.c_str());
                continue;
            }
            const std::string &in = text_in(t, p.from);
            if (in.empty()) {
                std::fprintf(stderr, "icv_speed: the C library cannot write %s; skipped\n", p.from.clib_name.c_str());
                continue;
            }
            std::vector<char> buf(in.size() * 4 + 64);
            std::memset(buf.data(), 0, buf.size());  // no page faults inside the timing
            check_agreement(p, t, mod, lib, buf, tname);
            // The ASCII ceiling of a byte source: widening to UCS-4BE, else a copy.
            const bool ceiling = ti == 0 && p.from.id != "ucs4be";
            const bool widen = p.to.id == "ucs4be";
            for (const bool whole : {true, false}) {
                row r = compare(o, in, mod, lib, widen, whole, ceiling, buf);
                r.kind = o.against != nullptr ? "vs_other" : "vs_clib";
                r.text = tname;
                r.pair = p.name;
                r.mode = whole ? "whole" : "stream";
                print_row(csv, r);
                min_ratio = std::min(min_ratio, r.ratio);
                std::fprintf(stderr, "%-10s %-20s %-7s %10.1f %10.1f %7.2f", tname, p.name.c_str(), r.mode.c_str(),
                             r.module_mbps, r.reference_mbps, r.ratio);
                if (ceiling)
                    std::fprintf(stderr, " %10.1f %5.0f%%", r.ceiling_mbps, r.ceiling_share * 100);
                std::fprintf(stderr, "\n");
            }
            if (ti == 2) {
                // Restoring hex text reads every character on its own.
                converter hex;
                open_module(hex, modules[pi], FLAG_ILLEGAL_FROM_HEX);
                row r = compare(o, in, hex, mod, widen, false, false, buf);
                r.kind = "from_hex_vs_plain";
                r.text = tname;
                r.pair = p.name;
                r.mode = "stream";
                print_row(csv, r);
                std::fprintf(stderr, "%-10s %-20s %-7s %10.1f %10.1f %7.2f   FLAG_ILLEGAL_FROM_HEX against plain\n",
                             tname, p.name.c_str(), "stream", r.module_mbps, r.reference_mbps, r.ratio);
            }
        }
    }
    const char *const against = o.against != nullptr ? o.against : "the C library";
    if (min_ratio < 1e9)
        std::fprintf(stderr, "lowest ratio against %s: %.2f\n", against, min_ratio);
    else
        std::fprintf(stderr, "no module was measured against %s\n", against);
    if (csv != stdout)
        std::fclose(csv);
    return 0;
}
