// The accuracy of icvh_detect on snippets of text in every encoding it
// names (bench/detect_texts.h), cut to 16, 32, 128 and 1,024 bytes: the
// share of snippets for which it names an encoding that reads the snippet
// to its text.  Binary data (random bytes, a machine-code-like mix of
// NULs and small numbers) is right when no encoding is named.
//
//   icv_detect_accuracy [--set tuning|measuring] [--count N] [--check]
//                       [--write DIR] [--show-wrong]
//
// --check exits 1 unless every encoding reaches 99% at 32 bytes and 100% at
// 128 bytes and more.  --write DIR writes each snippet as DIR/LABEL/LEN/K.bin
// with its text as K.txt (UTF-8), for running other detectors on them.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "detect_texts.h"

namespace {

using namespace detect_bench;

// Gives an empty string when the detector names no encoding, which the binary row counts as right.
// A failed call gives "(error)" instead, which is not empty, so a failure on binary data counts as
// wrong. The runner-up is stored only when the call succeeds.
std::string detect_name(const std::string &bytes, const char **runner_up = nullptr)
{
    icvh_detection d{};
    d.size = sizeof d;
    if (icvh_detect(bytes.data(), bytes.size(), 0, &d) != 0)
        return "(error)";
    if (runner_up != nullptr)
        *runner_up = d.runner_up;
    return d.name != nullptr ? d.name : "";
}

// Makes each parent in turn, since mkdir creates one level only: "out/binary/16" makes "out",
// "out/binary" and then the whole path. Starting at 1 keeps a leading slash from giving an empty
// prefix. Directories that already exist just make mkdir fail, so repeated calls for the same path
// do no harm.
void make_dirs(const std::string &path)
{
    for (std::size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0755);
}

void write_file(const std::string &path, const std::string &data)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return;
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

std::vector<std::string> binary_snippets(std::size_t length, std::size_t count, text_set set)
{
    std::vector<std::string> out;
    for (std::uint32_t k = 0; k < count; ++k) {
        // Each snippet has its own generator, so snippet k stays the same whatever the count. The
        // set and the length are part of the seed; between 16 and 32 bytes the seeds lie 16 * 7919
        // = 126704 apart, so smaller counts share none between those lengths.
        std::mt19937 rng((set == text_set::tuning ? 0x7F000000u : 0x1F000000u) + static_cast<std::uint32_t>(length) * 7919u + k);
        std::string s;
        const bool random_bytes = k % 2 == 0;
        while (s.size() < length) {
            if (random_bytes) {
                s += static_cast<char>(rng() & 0xFF);
            } else {
                // Little-endian words of small numbers and addresses.
                const std::uint32_t w = rng() % 3 == 0 ? rng() : rng() % 300;
                // Low byte first: 258 gives 02 01 00 00, so small numbers supply the NULs. The
                // size test cuts the last word when the length is not a multiple of 4.
                for (int b = 0; b < 4 && s.size() < length; ++b)
                    s += static_cast<char>(w >> (8 * b) & 0xFF);
            }
        }
        out.push_back(s);
    }
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    text_set set = text_set::measuring;
    std::size_t count = 300;
    bool check = false;
    bool show_wrong = false;
    std::string write_dir;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that takes a value but stands last fails this kind of test and falls through
        // to the usage message and exit status 2.
        if (a == "--set" && i + 1 < argc) {
            set = std::string(argv[++i]) == "tuning" ? text_set::tuning : text_set::measuring;
        } else if (a == "--count" && i + 1 < argc) {
            count = std::strtoul(argv[++i], nullptr, 10);
        } else if (a == "--check") {
            check = true;
        } else if (a == "--show-wrong") {
            show_wrong = true;
        } else if (a == "--write" && i + 1 < argc) {
            write_dir = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--set tuning|measuring] [--count N] [--check] [--write DIR] [--show-wrong]\n",
                         argv[0]);
            return 2;
        }
    }
#ifdef ICV_MODULE_DIR
    // The built-in directory is set only when the environment variable is absent; a variable that
    // is set but empty still counts as present.
    if (std::getenv("ICVH_MODULE_DIR") == nullptr)
        icvh_set_module_dir(ICV_MODULE_DIR);
#endif

    // Collected over the whole run, so the table is completed even after a miss. The table goes to
    // stdout and the details to stderr.
    bool failed = false;
    std::printf("| encoding |");
    for (std::size_t len : snippet_lengths)
        std::printf(" %zu bytes |", len);
    std::printf("\n|---|");
    for (std::size_t i = 0; i < std::size(snippet_lengths); ++i)
        std::printf("---|");
    std::printf("\n");
    for (const encoding_case &e : encoding_cases) {
        std::printf("| %s |", e.label);
        for (std::size_t len : snippet_lengths) {
            const std::vector<snippet> set_snippets = snippets(e, len, count, set);
            std::size_t right = 0;
            std::map<std::string, std::size_t> wrong;
            for (std::size_t k = 0; k < set_snippets.size(); ++k) {
                const snippet &s = set_snippets[k];
                const std::string name = detect_name(s.bytes);
                // The name need not match the label: any encoding that reads the snippet to its
                // text counts. The empty test comes first, so reads_right never gets an empty
                // name.
                if (!name.empty() && reads_right(name.c_str(), s)) {
                    ++right;
                } else {
                    ++wrong[name.empty() ? "(binary)" : name];
                    if (show_wrong) {
                        std::fprintf(stderr, "%s/%zu #%zu: %s:", e.label, len, k, name.c_str());
                        for (unsigned char b : s.bytes)
                            std::fprintf(stderr, " %02X", b);
                        std::fprintf(stderr, "\n");
                    }
                }
                // Right and wrong snippets alike are written, numbered by k as in the --show-wrong
                // output.
                if (!write_dir.empty()) {
                    const std::string dir = write_dir + "/" + e.label + "/" + std::to_string(len);
                    make_dirs(dir);
                    write_file(dir + "/" + std::to_string(k) + ".bin", s.bytes);
                    std::string text;
                    for (std::uint32_t c : s.chars)
                        append_utf8(text, c);
                    write_file(dir + "/" + std::to_string(k) + ".txt", text);
                }
            }
            // No snippets at all gives 0.0 rather than 0/0, whose NaN would slip past the 99%
            // comparison below.
            const double share = set_snippets.empty() ? 0.0 : 100.0 * static_cast<double>(right) / static_cast<double>(set_snippets.size());
            std::printf(" %.1f%% |", share);
            // With the default count of 300, fewer than 150 snippets fail the run, as a share of
            // so few says little.
            if (set_snippets.size() < count / 2) {
                std::fprintf(stderr, "%s/%zu: only %zu snippets\n", e.label, len, set_snippets.size());
                failed = true;
            }
            // From 128 bytes on, counts are compared, not the rounded share. Of 300 snippets, 297
            // right is 99.0% and passes at 32 bytes, while 299 fails at 128. Lengths under 32 have
            // no threshold here.
            if ((len == 32 && share < 99.0) || (len >= 128 && right != set_snippets.size()))
                failed = true;
            if (!wrong.empty()) {
                std::fprintf(stderr, "%s/%zu wrong:", e.label, len);
                for (const auto &[name, n] : wrong)
                    std::fprintf(stderr, " %s %zu", name.c_str(), n);
                std::fprintf(stderr, "\n");
            }
        }
        std::printf("\n");
    }
    std::printf("| binary |");
    for (std::size_t len : snippet_lengths) {
        std::size_t right = 0;
        const std::vector<std::string> data = binary_snippets(len, count, set);
        for (std::size_t k = 0; k < data.size(); ++k) {
            // Adds 1 for each snippet with no encoding named.
            right += detect_name(data[k]).empty();
            if (!write_dir.empty()) {
                const std::string dir = write_dir + "/binary/" + std::to_string(len);
                make_dirs(dir);
                write_file(dir + "/" + std::to_string(k) + ".bin", data[k]);
            }
        }
        const double share = 100.0 * static_cast<double>(right) / static_cast<double>(data.size());
        std::printf(" %.1f%% |", share);
        // Binary data has no threshold at 32 bytes, only from 128 on.
        if (len >= 128 && right != data.size())
            failed = true;
    }
    std::printf("\n");
    // Without --check, misses show in the output but the exit status stays 0.
    if (check && failed) {
        std::fprintf(stderr, "below the thresholds: 99%% at 32 bytes, 100%% at 128 bytes and more\n");
        return 1;
    }
    return 0;
}
