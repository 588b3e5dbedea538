/*
 * icvconv: converts files from one encoding to another, as iconv(1) does,
 * through the host library (libicvh) and its conversion modules.
 *
 * It reads each input in fixed chunks, carries an incomplete character in
 * front of the next chunk, empties a fixed output buffer whenever it fills,
 * and ends each input with the reset call.  Memory use does not depend on
 * the size of the input.
 *
 * Exit status: 0 done, 1 illegal or incomplete input, input not converted
 * exactly (dropped, replaced, written as hex or transliterated), or an input
 * that could not be read (the others are converted), 2 usage, unknown
 * encodings, no modules, unwritable output.
 */
#define _GNU_SOURCE

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <langinfo.h>
#include <locale.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "iso2022kr-iconv/icvh.h"

#ifndef ICVCONV_VERSION
#define ICVCONV_VERSION "unknown"
#endif

enum { EXIT_BAD_INPUT = 1, EXIT_TROUBLE = 2 };
/* Converted to the end, but not exactly, or an input could not be read:
 * reported with the status of bad input, the tool goes on with the next
 * input and the output is written.  When no input could be read at all,
 * there is no output to write (-o's file is left as it was). */
enum { EXIT_LOSSY = -1, EXIT_UNREADABLE = -2, EXIT_NOTHING_READ = -3 };
/* An input left as it was by --in-place: bad input, and the tool goes on. */
enum { EXIT_BAD_INPUT_GO_ON = -4 };

#define DEFAULT_TO "UTF-8"
/* -f auto, and no -f: each input's encoding is detected from its start. */
#define AUTO_FROM "auto"
#define DEFAULT_CHUNK ((size_t)64 * 1024)
#define MAX_CHUNK ((size_t)16 * 1024 * 1024)
/* Room past one chunk for the incomplete character carried from the last. */
#define CARRY_ROOM ((size_t)64)
#define OUT_SIZE ((size_t)64 * 1024)
/* --progress shows a line for inputs larger than this. */
#define PROGRESS_MIN_BYTES ((long long)4 * 1024 * 1024)
#define PROGRESS_INTERVAL_NS 200000000LL
/* A rate over a shorter time says little. */
#define PROGRESS_RATE_AFTER_NS 1000000000LL

static const char stdin_name[] = "(standard input)";
static const char stdout_name[] = "(standard output)";

/* The temporary output file, removed when a signal ends the program. */
static char pending_temp[PATH_MAX];

struct options {
    const char *from;
    const char *to;
    const char *output;
    int flags;
    size_t chunk;
    int progress;
    int list;
    int silent;
    int detect;      /* --detect: name each input's encoding */
    int verbose;     /* --verbose: with --detect, also how sure */
    int in_place;    /* --in-place: each file gets its own conversion */
    int bom;
};

struct output {
    int fd;                   /* written while converting */
    const char *name;         /* for messages */
    int way;                  /* enum output_way */
    char target[PATH_MAX];    /* -o: the file that receives the result */
    char temp[PATH_MAX];      /* -o: a named temporary file, else "" */
    int in_place_fd;          /* -o in place: the file itself, else -1 */
    int existed;              /* -o: the file existed */
    int replaced;             /* -o: the file has been given the result */
    unsigned char *buf;
    size_t len;
};

struct progress {
    int enabled;              /* --progress and standard error is a terminal */
    const char *name;
    long long total;          /* -1 when unknown */
    long long done;
    struct timespec start;
    long long last_ns;
    int shown;
};

/* What one input lost: illegal sequences dropped or replaced, and
 * characters the output encoding lacks (replaced, dropped, written as hex
 * or transliterated).  Offsets count from the start of the input. */
struct losses {
    unsigned long long illegal;
    unsigned long long first_illegal;
    unsigned long long unrepresentable;
    unsigned long long first_unrepresentable;
    unsigned long long transliterable;   /* of those, what --translit would have written otherwise */
};

struct converter {
    icvh_t cd;
    icvh_t probe;            /* finds the characters a call counted; opened when needed */
    icvh_t translit_probe;   /* the same with transliteration, for the hint at --translit */
    const char *from;
    const char *to;          /* without //suffixes */
    int flags;               /* the behaviour bits asked for */
    int illegal_bits;        /* of those, the ones for illegal input, set only to step over it */
    int stepping_over;       /* illegal input is being stepped over, more input needed */
    int silent;
    int read_any;            /* some input has been read (or was empty) */
    unsigned char *in;
    size_t in_cap;
    size_t chunk;
    struct output out;
    struct progress progress;
    struct losses lost;
    /* Detection: the start of the input, read to detect its encoding and
     * converted before anything more is read. */
    const unsigned char *ahead;
    size_t ahead_len;
    char detected[32];       /* the encoding read, "" when given with -f */
    size_t detected_from;    /* the bytes the detection rested on */
};

/* The progress line on the terminal, ended before any message. */
static struct progress *active_progress;

static void progress_end(struct progress *p, int complete);
static int output_on_progress_terminal(int out_fd);

/* One line on standard error, "icvconv: " and the text. */
__attribute__((format(printf, 1, 2))) static void complain(const char *format, ...)
{
    if (active_progress != NULL)
        progress_end(active_progress, 0);
    va_list ap;
    va_start(ap, format);
    fputs("icvconv: ", stderr);
    vfprintf(stderr, format, ap);
    fputc('\n', stderr);
    va_end(ap);
}

/* The encodings by the name shown first, each with its other names. */
struct encoding_names {
    const char *name;     /* in module file names */
    const char *shown;
    const char *aliases[8];
};

static const struct encoding_names known_encodings[] = {
#define ICV_ENCODING(id, directory, source, name, shown, ...) {name, shown, {__VA_ARGS__}},
#include "encodings.def"
};

/* "Names: A (B, C), D (E), in any case.", wrapped at spaces before column 77. */
static void print_encoding_names(FILE *f)
{
    char text[1024] = "Names:";
    size_t n_enc = sizeof known_encodings / sizeof known_encodings[0];
    for (size_t i = 0; i < n_enc; ++i) {
        const struct encoding_names *e = &known_encodings[i];
        const char *sep = " (";
        snprintf(text + strlen(text), sizeof text - strlen(text), " %s", e->shown);
        if (strcmp(e->name, e->shown) != 0) {
            snprintf(text + strlen(text), sizeof text - strlen(text), "%s%s", sep, e->name);
            sep = ", ";
        }
        for (size_t k = 0; k < 8 && e->aliases[k] != NULL; ++k) {
            snprintf(text + strlen(text), sizeof text - strlen(text), "%s%s", sep, e->aliases[k]);
            sep = ", ";
        }
        snprintf(text + strlen(text), sizeof text - strlen(text), "%s,", sep[0] == ',' ? ")" : "");
    }
    snprintf(text + strlen(text), sizeof text - strlen(text), " in any case.");
    const char *line = text;
    while (strlen(line) > 76) {
        const char *cut = line + 76;
        while (cut > line && *cut != ' ')
            --cut;
        fprintf(f, "%.*s\n", (int)(cut - line), line);
        line = cut + 1;
    }
    fprintf(f, "%s\n", line);
}

static void usage(FILE *f)
{
    fputs("usage: icvconv [-f FROM] [-t TO] [-c] [-o OUTPUT] [OPTION...] [FILE...]\n"
          "Converts each FILE (standard input when there is none, or for \"-\") from\n"
          "encoding FROM to encoding TO and writes the result to standard output.\n"
          "\n"
          "  -f, --from-code=NAME  input encoding; \"auto\" (the default) detects each\n"
          "                        input's own from its first 64 KiB; //IGNORE and\n"
          "                        //TRANSLIT after it change nothing, as in iconv(1)\n"
          "  -t, --to-code=NAME    output encoding (default: the locale's where it is\n"
          "                        one of those below, else " DEFAULT_TO "); NAME//IGNORE\n"
          "                        is -c, NAME//TRANSLIT is --translit\n"
          "  -o, --output=FILE     write to FILE; it is replaced only when the\n"
          "                        conversion succeeds\n"
          "      --in-place        replace each FILE with its conversion (one already in\n"
          "                        the output encoding is left untouched)\n"
          "      --detect          print each FILE's encoding as \"FILE: NAME\"\n"
          "      --verbose         with --detect, also how sure and the next best\n"
          "  -c                    drop illegal input and characters the output\n"
          "                        encoding lacks\n"
          "      --replace         replace illegal input by \"?\"\n"
          "      --to-hex          write illegal input as IL--XX text\n"
          "      --from-hex        turn IL--XX and NI--XX text back into bytes\n"
          "      --translit        transliterate characters the output encoding lacks\n"
          "      --bom             write the output encoding's byte-order mark first\n"
          "                        (UTF-8: EF BB BF, for spreadsheet programs)\n"
          "      --flags=N         behaviour bits, or-ed with the options above\n"
          "      --progress        show progress on a terminal for large inputs\n"
          "      --chunk=N         read N bytes at a time (default 65536)\n"
          "  -s, --silent          do not report what was not converted exactly\n"
          "  -l, --list            list the available conversions\n"
          "  -h, --help            this text\n"
          "  -V, --version         the version\n"
          "\n",
          f);
    print_encoding_names(f);
    fputs("Exit status: 0 done; 1 illegal or incomplete input, text that was\n"
          "dropped, replaced or transliterated, or an input that could not be read;\n"
          "2 other errors.\n",
          f);
}

/* An unsigned number in C notation (decimal, 0x..., 0...) up to max. */
static int parse_number(const char *s, unsigned long max, unsigned long *value)
{
    char *end;
    if (*s == '\0' || *s == '-' || *s == '+')
        return 0;
    errno = 0;
    unsigned long v = strtoul(s, &end, 0);
    if (errno != 0 || *end != '\0' || v > max)
        return 0;
    *value = v;
    return 1;
}

enum {
    OPT_REPLACE = 256,
    OPT_TO_HEX,
    OPT_FROM_HEX,
    OPT_TRANSLIT,
    OPT_FLAGS,
    OPT_CHUNK,
    OPT_PROGRESS,
    OPT_DETECT,
    OPT_VERBOSE,
    OPT_IN_PLACE,
    OPT_BOM,
};

/* Returns -1 to go on, else the exit status. */
static int parse_args(struct options *o, int argc, char **argv, int *first_file)
{
    static const struct option long_options[] = {
        {"from-code", required_argument, NULL, 'f'},
        {"to-code", required_argument, NULL, 't'},
        /* iconv(1) takes these as abbreviations; here --from-hex and
         * --to-hex would make them ambiguous. */
        {"from", required_argument, NULL, 'f'},
        {"to", required_argument, NULL, 't'},
        {"output", required_argument, NULL, 'o'},
        {"list", no_argument, NULL, 'l'},
        {"silent", no_argument, NULL, 's'},
        {"help", no_argument, NULL, 'h'},
        {"version", no_argument, NULL, 'V'},
        {"replace", no_argument, NULL, OPT_REPLACE},
        {"to-hex", no_argument, NULL, OPT_TO_HEX},
        {"from-hex", no_argument, NULL, OPT_FROM_HEX},
        {"translit", no_argument, NULL, OPT_TRANSLIT},
        {"flags", required_argument, NULL, OPT_FLAGS},
        {"chunk", required_argument, NULL, OPT_CHUNK},
        {"progress", no_argument, NULL, OPT_PROGRESS},
        {"detect", no_argument, NULL, OPT_DETECT},
        {"verbose", no_argument, NULL, OPT_VERBOSE},
        {"in-place", no_argument, NULL, OPT_IN_PLACE},
        {"bom", no_argument, NULL, OPT_BOM},
        {NULL, 0, NULL, 0},
    };
    unsigned long n;
    int c;
    opterr = 0;
    while ((c = getopt_long(argc, argv, ":f:t:o:clshV", long_options, NULL)) != -1) {
        switch (c) {
        case 'f':
            o->from = optarg;
            break;
        case 't':
            o->to = optarg;
            break;
        case 'o':
            o->output = optarg;
            break;
        case 'c':
            o->flags |= ICVH_ILLEGAL_DROP | ICVH_NON_ID_DROP;
            break;
        case 'l':
            o->list = 1;
            break;
        case 's':
            /* iconv(1)'s "no warnings": what was not converted exactly is
             * not reported (the exit status still says so); errors show. */
            o->silent = 1;
            break;
        case 'h':
            usage(stdout);
            return 0;
        case 'V':
            printf("icvconv %s\n", ICVCONV_VERSION);
            return 0;
        case OPT_REPLACE:
            o->flags |= ICVH_ILLEGAL_REPLACE;
            break;
        case OPT_TO_HEX:
            o->flags |= ICVH_ILLEGAL_TO_HEX | ICVH_NON_ID_TO_HEX;
            break;
        case OPT_FROM_HEX:
            o->flags |= ICVH_ILLEGAL_FROM_HEX | ICVH_NON_ID_FROM_HEX;
            break;
        case OPT_TRANSLIT:
            o->flags |= ICVH_NON_ID_TRANSLIT;
            break;
        case OPT_FLAGS:
            if (!parse_number(optarg, INT_MAX, &n)) {
                complain("--flags needs a number from 0 to %d, not '%s'", INT_MAX, optarg);
                return EXIT_TROUBLE;
            }
            o->flags |= (int)n;
            break;
        case OPT_CHUNK:
            if (!parse_number(optarg, MAX_CHUNK, &n) || n == 0) {
                complain("--chunk needs a number from 1 to %zu, not '%s'", MAX_CHUNK, optarg);
                return EXIT_TROUBLE;
            }
            o->chunk = (size_t)n;
            break;
        case OPT_PROGRESS:
            o->progress = 1;
            break;
        case OPT_DETECT:
            o->detect = 1;
            break;
        case OPT_VERBOSE:
            o->verbose = 1;
            break;
        case OPT_IN_PLACE:
            o->in_place = 1;
            break;
        case OPT_BOM:
            o->bom = 1;
            break;
        case ':':
        default: {
            /* A long option is named as given, up to any "=VALUE".  A
             * known one given a value it does not take leaves optopt set. */
            const char *arg = argv[optind - 1];
            const int is_long = strncmp(arg, "--", 2) == 0;
            const int len = is_long ? (int)strcspn(arg, "=") : 2;
            const char short_form[3] = {'-', (char)optopt, '\0'};
            const char *why = c == ':'                                        ? "needs a value"
                              : is_long && optopt != 0 && arg[len] == '=' ? "takes no value"
                                                                            : NULL;
            if (why != NULL)
                complain("option '%.*s' %s (see icvconv --help)", len, is_long ? arg : short_form, why);
            else
                complain("unknown option '%.*s' (see icvconv --help)", len, is_long ? arg : short_form);
            return EXIT_TROUBLE;
        }
        }
    }
    if (o->list && optind < argc) {
        complain("-l takes no file name, not '%s' (see icvconv --help)", argv[optind]);
        return EXIT_TROUBLE;
    }
    *first_file = optind;
    return -1;
}

static int ascii_equal_ignoring_case(const char *a, const char *b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const char x = a[i] >= 'a' && a[i] <= 'z' ? (char)(a[i] - 'a' + 'A') : a[i];
        if (x != b[i])
            return 0;
    }
    return b[n] == '\0';
}

/*
 * Splits iconv(1)'s "NAME//TRANSLIT", "NAME//IGNORE" and their combinations
 * ("//TRANSLIT//IGNORE", "//TRANSLIT,IGNORE") into the name, copied to
 * `name`, and behaviour bits.  Returns 0 after a message for an unknown
 * suffix or a name too long.
 */
static int split_suffixes(const char *to, char *name, size_t size, int *flags)
{
    const char *suffix = strstr(to, "//");
    const size_t name_len = suffix == NULL ? strlen(to) : (size_t)(suffix - to);
    if (name_len >= size) {
        complain("encoding name too long: '%s'", to);
        return 0;
    }
    memcpy(name, to, name_len);
    name[name_len] = '\0';
    if (suffix == NULL)
        return 1;
    for (const char *p = suffix; *p != '\0';) {
        p += strspn(p, "/,");
        const size_t len = strcspn(p, "/,");
        if (len == 0)
            break;
        if (ascii_equal_ignoring_case(p, "TRANSLIT", len)) {
            *flags |= ICVH_NON_ID_TRANSLIT;
        } else if (ascii_equal_ignoring_case(p, "IGNORE", len)) {
            *flags |= ICVH_ILLEGAL_DROP | ICVH_NON_ID_DROP;
        } else {
            complain("unknown suffix '%.*s' in '%s' (TRANSLIT and IGNORE are known)", (int)len, p, to);
            return 0;
        }
        p += len;
    }
    return 1;
}

/* The encoding a name stands for, matched in any case, or NULL. */
static const struct encoding_names *encoding_named(const char *name)
{
    const size_t n = strlen(name);
    for (size_t i = 0; i < sizeof known_encodings / sizeof known_encodings[0]; ++i) {
        const struct encoding_names *e = &known_encodings[i];
        if (ascii_equal_ignoring_case(name, e->name, n) || ascii_equal_ignoring_case(name, e->shown, n))
            return e;
        for (size_t k = 0; k < 8 && e->aliases[k] != NULL; ++k)
            if (ascii_equal_ignoring_case(name, e->aliases[k], n))
                return e;
    }
    return NULL;
}

/*
 * The byte-order marks that --bom writes, by encoding name.  A row counts
 * once the build has its encoding.  The UTF-16 and UTF-32 writers write
 * their mark themselves, so --bom adds none there; their rows say so.
 */
static const struct byte_order_mark {
    const char *encoding;
    const char *mark;
    size_t len;
    int written_by_encoding;
} byte_order_marks[] = {
    {"UTF-8", "\xEF\xBB\xBF", 3, 0},
    {"UCS-4BE", "\x00\x00\xFE\xFF", 4, 0},
    {"UTF-16", "\xFF\xFE", 2, 1},
    {"UTF-16LE", "\xFF\xFE", 2, 0},
    {"UTF-16BE", "\xFE\xFF", 2, 0},
    {"UTF-32", "\xFF\xFE\x00\x00", 4, 1},
    {"UTF-32LE", "\xFF\xFE\x00\x00", 4, 0},
    {"UTF-32BE", "\x00\x00\xFE\xFF", 4, 0},
};

/* The mark of the encoding named `to`, or NULL when it has none. */
static const struct byte_order_mark *byte_order_mark_of(const char *to)
{
    const struct encoding_names *target = encoding_named(to);
    for (size_t i = 0; target != NULL && i < sizeof byte_order_marks / sizeof byte_order_marks[0]; ++i)
        if (encoding_named(byte_order_marks[i].encoding) == target)
            return &byte_order_marks[i];
    return NULL;
}

/* A canonical name from the library as the help spells it. */
static const char *name_as_in_help(const char *canonical)
{
    for (size_t i = 0; i < sizeof known_encodings / sizeof known_encodings[0]; ++i)
        if (strcmp(known_encodings[i].name, canonical) == 0)
            return known_encodings[i].shown;
    return canonical;
}

static int print_pair(const char *from, const char *to, void *data)
{
    (void)data;
    printf("%s -> %s\n", name_as_in_help(from), name_as_in_help(to));
    return 0;
}

/* Why an open failed, for the user: a pair without a module file is "no
 * such conversion"; where the file was looked for stays in icvh_error()'s
 * detail. */
static const char *open_failure_reason(void)
{
    static const char no_such[] = "no such conversion";
    const char *why = icvh_error();
    if (strncmp(why, no_such, sizeof no_such - 1) != 0)
        return why;
    /* Not a pair without a module, but a directory without any: the
     * listing's reason names it. */
    return icvh_list(NULL, NULL) == 0 ? icvh_error() : no_such;
}

/* Where the module directory came from, after a message that names it. */
static const char *module_dir_origin(void)
{
    const char *env = getenv("ICVH_MODULE_DIR");
    return env != NULL && env[0] != '\0' ? " (set by ICVH_MODULE_DIR)" : "";
}

/* ---- progress ---------------------------------------------------------- */


static long long elapsed_ns(const struct progress *p, const struct timespec *now)
{
    return (long long)(now->tv_sec - p->start.tv_sec) * 1000000000LL + (now->tv_nsec - p->start.tv_nsec);
}

static void progress_start(struct progress *p, int wanted, const char *name, int fd, int out_fd)
{
    struct stat st;
    p->enabled = wanted && isatty(STDERR_FILENO) && !output_on_progress_terminal(out_fd);
    p->name = name;
    p->total = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? (long long)st.st_size : -1;
    p->done = 0;
    p->last_ns = 0;
    p->shown = 0;
    clock_gettime(CLOCK_MONOTONIC, &p->start);
}

static void progress_print(struct progress *p, long long ns)
{
    const double mib = 1024.0 * 1024.0;
    char rate[32] = "";
    if (ns >= PROGRESS_RATE_AFTER_NS)
        snprintf(rate, sizeof rate, ", %.1f MiB/s", (double)p->done / mib / ((double)ns / 1e9));
    if (p->total >= 0)
        fprintf(stderr, "\ricvconv: %s: %.1f MiB of %.1f MiB (%d%%)%s\033[K", p->name, (double)p->done / mib,
                (double)p->total / mib, p->total > 0 ? (int)(p->done * 100 / p->total) : 100, rate);
    else
        fprintf(stderr, "\ricvconv: %s: %.1f MiB%s\033[K", p->name, (double)p->done / mib, rate);
    p->shown = 1;
    active_progress = p;
}

/* Whether the output goes to the terminal that standard error is: the
 * progress line would then mix with the converted text. */
static int output_on_progress_terminal(int out_fd)
{
    struct stat out_st, err_st;
    return isatty(out_fd) && fstat(out_fd, &out_st) == 0 && fstat(STDERR_FILENO, &err_st) == 0 &&
           out_st.st_rdev == err_st.st_rdev;
}

static void progress_update(struct progress *p, size_t more)
{
    p->done += (long long)more;
    if (!p->enabled)
        return;
    if (p->done <= PROGRESS_MIN_BYTES && p->total <= PROGRESS_MIN_BYTES)
        return;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long ns = elapsed_ns(p, &now);
    if (p->shown && ns - p->last_ns < PROGRESS_INTERVAL_NS)
        return;
    p->last_ns = ns;
    progress_print(p, ns);
}

/* Ends the progress line, so that what follows starts on a line of its own. */
static void progress_end(struct progress *p, int complete)
{
    if (!p->shown)
        return;
    if (complete) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        progress_print(p, elapsed_ns(p, &now));
    }
    fputc('\n', stderr);
    p->shown = 0;
    active_progress = NULL;
}

/* ---- output ------------------------------------------------------------ */

static int write_all(int fd, const unsigned char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

static int flush_output(struct output *out)
{
    if (out->len > 0 && write_all(out->fd, out->buf, out->len) != 0) {
        complain("%s: %s", out->name, strerror(errno));
        return 0;
    }
    out->len = 0;
    return 1;
}

static void remove_pending_temp(int sig)
{
    if (pending_temp[0] != '\0')
        unlink(pending_temp);
    raise(sig);
}

static void remove_temp_on_signals(void)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = remove_pending_temp;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    const int signals[] = {SIGHUP, SIGINT, SIGTERM, SIGPIPE};
    for (size_t i = 0; i < sizeof signals / sizeof signals[0]; ++i)
        sigaction(signals[i], &sa, NULL);
}

/*
 * How -o writes a regular file (existing or not), so that a failed
 * conversion leaves it as it was:
 *
 * - replace: into an unnamed temporary file in its directory (O_TMPFILE,
 *   which nothing can leave behind; else a hidden named one, removed on
 *   failure and on the usual signals), linked in by rename once complete.
 *   Used when the directory is writable and the file has one name, and
 *   keeps the old file's owner (where permitted) and permissions.
 * - in place: where replacing would break what the user expects (a file
 *   with a second hard link, a file in a directory the user may not write),
 *   the whole conversion goes to an unnamed temporary file elsewhere first,
 *   and only then is the result written into the file itself.
 *
 * A symbolic link is followed to the file it names.  Anything else that
 * exists (a terminal, a pipe, /dev/null) is written directly.
 */
enum output_way { OUTPUT_DIRECT, OUTPUT_REPLACE, OUTPUT_IN_PLACE };

/* The directory part of `path` ("." for none). */
static void directory_of(const char *path, char *dir, size_t size)
{
    snprintf(dir, size, "%s", path);
    char *slash = strrchr(dir, '/');
    if (slash == NULL)
        snprintf(dir, size, ".");
    else
        slash[slash == dir ? 1 : 0] = '\0';
}

/* An unnamed file in `dir`, or -1 where the file system has none. */
static int unnamed_file(const char *dir, int flags)
{
#ifdef O_TMPFILE
    /* Linking it in later goes through /proc/self/fd. */
    if (access("/proc/self/fd", X_OK) == 0)
        return open(dir, O_TMPFILE | flags | O_CLOEXEC, 0600);
#endif
    (void)dir;
    (void)flags;
    errno = EOPNOTSUPP;
    return -1;
}

/* A hidden named file in `dir`, its name in `name`; removed on signals. */
static int named_temp_file(const char *dir, char *name, size_t size)
{
    const int n = snprintf(name, size, "%s/.icvconv-XXXXXX", dir);
    if (n < 0 || (size_t)n >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = mkostemp(name, O_CLOEXEC);
    if (fd < 0)
        return -1;
    memcpy(pending_temp, name, sizeof pending_temp);
    remove_temp_on_signals();
    return fd;
}

static int open_output(struct output *out, const char *path)
{
    out->way = OUTPUT_DIRECT;
    /* "-o -" is standard output, as in iconv(1). */
    if (path == NULL || strcmp(path, "-") == 0) {
        out->fd = STDOUT_FILENO;
        out->name = stdout_name;
        return 1;
    }
    out->name = path;
    if (strlen(path) >= sizeof out->target) {
        complain("%s: %s", path, strerror(ENAMETOOLONG));
        return 0;
    }
    strcpy(out->target, path);
    struct stat st;
    int exists = lstat(path, &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (stat(path, &st) != 0) {
            if (errno != ENOENT) {
                complain("%s: %s", path, strerror(errno));
                return 0;
            }
            exists = 0;   /* a dangling link is replaced by the new file */
        } else if (S_ISREG(st.st_mode)) {
            if (realpath(path, resolved) == NULL) {
                complain("%s: %s", path, strerror(errno));
                return 0;
            }
            strcpy(out->target, resolved);
        }
        /* Anything else, such as /dev/stdout on a pipe, whose link names no
         * path, is written directly through the link. */
    }
    if (exists && !S_ISREG(st.st_mode)) {
        out->fd = open(out->target, O_WRONLY | O_CLOEXEC);
        if (out->fd < 0) {
            complain("%s: %s", path, strerror(errno));
            return 0;
        }
        return 1;
    }
    out->existed = exists;

    char dir[PATH_MAX];
    directory_of(out->target, dir, sizeof dir);
    const int dir_writable = faccessat(AT_FDCWD, dir, W_OK | X_OK, AT_EACCESS) == 0;
    const int dir_errno = errno;
    if (exists) {
        /* Writing the file must not get round its write permission. */
        out->in_place_fd = open(out->target, O_WRONLY | O_CLOEXEC);
        if (out->in_place_fd < 0) {
            complain("%s: %s", path, strerror(errno));
            return 0;
        }
    } else if (!dir_writable) {
        complain("%s: %s", path, strerror(dir_errno));
        return 0;
    }

    if (dir_writable && (!exists || st.st_nlink == 1)) {
        /* The file itself was opened only to ask for write permission. */
        if (out->in_place_fd >= 0) {
            close(out->in_place_fd);
            out->in_place_fd = -1;
        }
        out->way = OUTPUT_REPLACE;
        out->fd = unnamed_file(dir, O_WRONLY);
        if (out->fd < 0)
            out->fd = named_temp_file(dir, out->temp, sizeof out->temp);
        if (out->fd < 0) {
            complain("%s: cannot create a file beside it: %s", path, strerror(errno));
            return 0;
        }
        mode_t mode;
        if (exists) {
            /* Owner first: changing it may clear set-ID bits that fchmod sets. */
            if (fchown(out->fd, st.st_uid, st.st_gid) != 0) {
                /* Not permitted: the new file keeps its writer as owner. */
            }
            mode = st.st_mode & 07777;
        } else {
            const mode_t mask = umask(0);
            umask(mask);
            mode = 0666 & ~mask;
        }
        if (fchmod(out->fd, mode) != 0) {
            complain("%s: %s", path, strerror(errno));
            return 0;
        }
        return 1;
    }

    out->way = OUTPUT_IN_PLACE;
    const char *tmpdir = secure_getenv("TMPDIR");
    if (tmpdir == NULL || tmpdir[0] == '\0')
        tmpdir = "/tmp";
    out->fd = unnamed_file(tmpdir, O_RDWR);
    if (out->fd < 0) {
        char name[PATH_MAX];
        out->fd = named_temp_file(tmpdir, name, sizeof name);
        if (out->fd >= 0) {
            unlink(name);   /* only the descriptor is needed */
            pending_temp[0] = '\0';
        }
    }
    if (out->fd < 0) {
        complain("%s: cannot create a temporary file in %s: %s", path, tmpdir, strerror(errno));
        return 0;
    }
    return 1;
}

/* Links a complete unnamed file in as out->target, replacing the old one. */
static int link_unnamed_file(struct output *out)
{
    char fd_path[64];
    snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", out->fd);
    if (!out->existed && linkat(AT_FDCWD, fd_path, AT_FDCWD, out->target, AT_SYMLINK_FOLLOW) == 0)
        return 1;
    /* Over an existing file: under a fresh name first, then renamed. */
    char dir[PATH_MAX];
    directory_of(out->target, dir, sizeof dir);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int n = snprintf(out->temp, sizeof out->temp, "%s/.icvconv-%08lx", dir,
                               (unsigned long)random() ^ (unsigned long)getpid() << 16);
        if (n < 0 || (size_t)n >= sizeof out->temp) {
            errno = ENAMETOOLONG;
            break;
        }
        memcpy(pending_temp, out->temp, sizeof pending_temp);
        remove_temp_on_signals();
        if (linkat(AT_FDCWD, fd_path, AT_FDCWD, out->temp, AT_SYMLINK_FOLLOW) == 0) {
            if (rename(out->temp, out->target) == 0) {
                pending_temp[0] = '\0';
                out->temp[0] = '\0';
                return 1;
            }
            const int e = errno;
            unlink(out->temp);
            errno = e;
            break;
        }
        if (errno != EEXIST)
            break;
    }
    pending_temp[0] = '\0';
    out->temp[0] = '\0';
    return 0;
}

/* Writes the complete result, held in the temporary file, into the output
 * file itself. */
static int write_in_place(struct output *out)
{
    if (lseek(out->fd, 0, SEEK_SET) != 0 || ftruncate(out->in_place_fd, 0) != 0)
        return 0;
    for (;;) {
        const ssize_t got = read(out->fd, out->buf, OUT_SIZE);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return 0;
        if (got == 0)
            break;
        if (write_all(out->in_place_fd, out->buf, (size_t)got) != 0)
            return 0;
    }
    return fsync(out->in_place_fd) == 0;
}

/* Writes what is left and, for -o, puts the result in place (success) or
 * drops it.  Returns 0 on failure, with a message. */
static int close_output(struct output *out, int success)
{
    int ok = 1;
    if (success)
        ok = flush_output(out);
    if (out->way == OUTPUT_DIRECT) {
        if (out->fd != STDOUT_FILENO && close(out->fd) != 0 && success && ok) {
            complain("%s: %s", out->name, strerror(errno));
            ok = 0;
        }
        return ok;
    }
    if (success && ok && out->way == OUTPUT_REPLACE && fsync(out->fd) != 0) {
        complain("%s: %s", out->name, strerror(errno));
        ok = 0;
    }
    if (success && ok && out->way == OUTPUT_REPLACE) {
        const int placed = out->temp[0] != '\0' ? rename(out->temp, out->target) == 0 : link_unnamed_file(out);
        if (!placed) {
            complain("%s: %s", out->name, strerror(errno));
            ok = 0;
        } else {
            out->replaced = 1;
            pending_temp[0] = '\0';
            out->temp[0] = '\0';
        }
    }
    if (success && ok && out->way == OUTPUT_IN_PLACE) {
        out->replaced = 1;   /* from here on the old content is gone */
        if (!write_in_place(out)) {
            complain("%s: %s; the file is left incomplete", out->name, strerror(errno));
            ok = 0;
        }
    }
    if (close(out->fd) != 0 && success && ok) {
        complain("%s: %s", out->name, strerror(errno));
        ok = 0;
    }
    if (out->in_place_fd >= 0 && close(out->in_place_fd) != 0 && success && ok) {
        complain("%s: %s", out->name, strerror(errno));
        ok = 0;
    }
    out->in_place_fd = -1;
    if (out->temp[0] != '\0')
        unlink(out->temp);
    pending_temp[0] = '\0';
    out->temp[0] = '\0';
    return ok;
}

/* After a failure: says that -o's file was not touched (a regular file,
 * or none; anything else is written directly). */
static void report_output_kept(const struct output *out, const char *path)
{
    struct stat st;
    if (path == NULL || strcmp(path, "-") == 0 || out->replaced)
        return;
    if (stat(path, &st) == 0 ? S_ISREG(st.st_mode) : errno == ENOENT)
        complain(stat(path, &st) == 0 ? "%s: left as it was" : "%s: not created", path);
}

/* ---- conversion -------------------------------------------------------- */

enum step { STEP_OK, STEP_ILLEGAL, STEP_TROUBLE };

/* One conversion call into the output buffer, emptying it after E2BIG.
 * A null *ip is the reset call.  Returns the call's errno (0 on success);
 * *counted grows by what the calls counted as not converted exactly. */
static int convert_call(struct converter *cv, const char **ip, size_t *il, int *trouble, size_t *counted)
{
    for (;;) {
        char *op = (char *)cv->out.buf + cv->out.len;
        size_t ol = OUT_SIZE - cv->out.len;
        const size_t r = ip == NULL ? icvh_iconv(cv->cd, NULL, NULL, &op, &ol) : icvh_iconv(cv->cd, ip, il, &op, &ol);
        const int e = r == (size_t)-1 ? errno : 0;
        /* A failed call's result says nothing; its count is asked for. */
        if (counted != NULL && ip != NULL)
            *counted += r != (size_t)-1 ? r : icvh_non_identical_count(cv->cd);
        const size_t before = cv->out.len;
        cv->out.len = OUT_SIZE - ol;
        if (e != E2BIG)
            return e;
        if (before == 0 && cv->out.len == 0) {
            complain("the output of one character does not fit in %zu bytes", OUT_SIZE);
            *trouble = 1;
            return e;
        }
        if (!flush_output(&cv->out)) {
            *trouble = 1;
            return e;
        }
    }
}

/* The reset call: writes what the conversion still holds and starts over. */
static int reset_conversion(struct converter *cv)
{
    int trouble = 0;
    const int e = convert_call(cv, NULL, NULL, &trouble, NULL);
    if (trouble)
        return 0;
    if (e != 0) {
        complain("the reset call failed: %s", strerror(e));
        return 0;
    }
    return 1;
}

/* ---- what was not converted exactly ------------------------------------ */

static void note_loss(unsigned long long *count, unsigned long long *first, unsigned long long n,
                      unsigned long long at)
{
    if (*count == 0)
        *first = at;
    *count += n;
}

/*
 * A call over [start, end) counted characters that the output encoding
 * lacks; the count is of their input bytes, and says nothing of where they
 * are.  A second conversion, fresh from its initial state, reads the same
 * bytes one character at a time to count and place them.  That is exact
 * for source encodings without a state between characters; where it finds
 * none, the call's start stands for them.
 */
static void locate_unrepresentable(struct converter *cv, const char *start, const char *end,
                                   unsigned long long offset)
{
    if (cv->probe == NULL) {
        cv->probe = icvh_open_attr(cv->to, cv->from, cv->flags & ~cv->illegal_bits);
        if (cv->probe == (icvh_t)-1)
            cv->probe = NULL;
    }
    /* Where lost characters become ?, a probe beside it that transliterates
     * tells which of them --translit would have written otherwise. */
    const int hint = !(cv->flags & (ICVH_NON_ID_TRANSLIT | ICVH_NON_ID_TO_HEX | ICVH_NON_ID_DROP));
    if (hint && cv->translit_probe == NULL) {
        cv->translit_probe = icvh_open_attr(cv->to, cv->from, (cv->flags & ~cv->illegal_bits) | ICVH_NON_ID_TRANSLIT);
        if (cv->translit_probe == (icvh_t)-1)
            cv->translit_probe = NULL;
    }
    icvh_t tp = hint ? cv->translit_probe : NULL;
    unsigned long long found = 0;
    if (cv->probe != NULL) {
        char scratch[4096];
        char tscratch[4096];
        char *op = scratch;
        size_t ol = sizeof scratch;
        icvh_iconv(cv->probe, NULL, NULL, &op, &ol);
        if (tp != NULL) {
            op = tscratch;
            ol = sizeof tscratch;
            icvh_iconv(tp, NULL, NULL, &op, &ol);
        }
        const char *p = start;
        size_t len = 1;
        while (p < end && p + len <= end) {
            const char *q = p;
            size_t left = len;
            op = scratch;
            ol = sizeof scratch;
            const size_t r = icvh_iconv(cv->probe, &q, &left, &op, &ol);
            if (q == p) {
                if (r == (size_t)-1 && errno != EINVAL)
                    break;
                ++len;   /* the character needs more bytes */
                continue;
            }
            if (r != (size_t)-1 && r > 0) {
                note_loss(&cv->lost.unrepresentable, &cv->lost.first_unrepresentable, 1,
                          offset + (unsigned long long)(p - start));
                ++found;
            }
            if (tp != NULL) {
                /* The same bytes, so that both probes keep the same state. */
                const char *tq = p;
                size_t tleft = (size_t)(q - p);
                char *top = tscratch;
                size_t tol = sizeof tscratch;
                const size_t tr = icvh_iconv(tp, &tq, &tleft, &top, &tol);
                const size_t plain_len = sizeof scratch - ol, translit_len = sizeof tscratch - tol;
                if (r != (size_t)-1 && r > 0 && tr != (size_t)-1 &&
                    (plain_len != translit_len || memcmp(scratch, tscratch, plain_len) != 0))
                    ++cv->lost.transliterable;
            }
            p = q;
            len = 1;
        }
    }
    if (found == 0)
        note_loss(&cv->lost.unrepresentable, &cv->lost.first_unrepresentable, 1, offset);
}

/*
 * Steps over the illegal input at *ip with the bits for illegal input that
 * were asked for (drop, replace, hex), then goes on without them, so that
 * the next illegal sequence stops the conversion again and is counted.  The
 * input is given one more byte at a time until the sequence is taken.
 * Returns 0 on trouble; leaves cv->stepping_over set when the buffer ends
 * first.
 */
static int step_over_illegal(struct converter *cv, const char **ip, size_t *il)
{
    int bits = cv->flags;
    icvh_iconvctl(cv->cd, ICVH_SET_FLAGS, &bits);
    cv->stepping_over = 1;
    for (size_t len = 1; len <= *il; ++len) {
        const char *p = *ip;
        size_t left = len;
        int trouble = 0;
        size_t counted = 0;
        const int e = convert_call(cv, &p, &left, &trouble, &counted);
        if (trouble)
            return 0;
        if (p == *ip) {
            if (e != 0 && e != EINVAL)
                break;
            continue;
        }
        *il -= (size_t)(p - *ip);
        *ip = p;
        cv->stepping_over = 0;
        break;
    }
    if (!cv->stepping_over) {
        bits = cv->flags & ~cv->illegal_bits;
        icvh_iconvctl(cv->cd, ICVH_SET_FLAGS, &bits);
    }
    return 1;
}

/* Says what an input lost, unless -s; returns whether it lost anything. */
static int report_losses(const struct converter *cv, const char *name)
{
    const struct losses *l = &cv->lost;
    if (l->illegal == 0 && l->unrepresentable == 0)
        return 0;
    if (cv->silent)
        return 1;
    if (l->illegal > 0) {
        const char *how = (cv->illegal_bits & ICVH_ILLEGAL_DROP)      ? "dropped"
                          : (cv->illegal_bits & ICVH_ILLEGAL_REPLACE) ? "replaced by ?"
                                                                      : "written as IL-- text";
        complain("%s: %llu illegal input sequence%s %s, the first at byte %llu", name, l->illegal,
                 l->illegal == 1 ? "" : "s", how, l->first_illegal);
    }
    if (l->unrepresentable > 0) {
        const char *how = (cv->flags & ICVH_NON_ID_DROP)       ? "dropped"
                          : (cv->flags & ICVH_NON_ID_TO_HEX)   ? "written as NI-- text"
                          : (cv->flags & ICVH_NON_ID_TRANSLIT) ? "transliterated or replaced by ?"
                                                               : "replaced by ?";
        complain("%s: %llu character%s that %s lacks %s, the first at byte %llu", name, l->unrepresentable,
                 l->unrepresentable == 1 ? "" : "s", cv->to, how, l->first_unrepresentable);
        if (l->transliterable == l->unrepresentable)
            complain("%s: --translit (or //TRANSLIT) would transliterate %s", name,
                     l->unrepresentable == 1 ? "it" : "them");
        else if (l->transliterable > 0)
            complain("%s: --translit (or //TRANSLIT) would transliterate %llu of them", name, l->transliterable);
    }
    return 1;
}

/*
 * Converts the first `limit` of the `*have` bytes in the input buffer and
 * moves the unconverted rest to its start.  *base is the input offset of the
 * buffer's first byte; on EILSEQ *at is the offset of the illegal input.
 */
static enum step convert_buffer(struct converter *cv, size_t *have, size_t limit, unsigned long long *base,
                                unsigned long long *at, const char *name)
{
    const char *ip = (const char *)cv->in;
    size_t il = limit;
    while (il > 0) {
        if (cv->stepping_over) {
            if (!step_over_illegal(cv, &ip, &il))
                return STEP_TROUBLE;
            if (cv->stepping_over)
                break;   /* the rest of the sequence is still to come */
            continue;
        }
        const size_t il_before = il;
        const char *call_start = ip;
        int trouble = 0;
        size_t counted = 0;
        const int e = convert_call(cv, &ip, &il, &trouble, &counted);
        if (trouble)
            return STEP_TROUBLE;
        if (counted > 0)
            locate_unrepresentable(cv, call_start, ip,
                                   *base + (unsigned long long)(call_start - (const char *)cv->in));
        if (e == 0 && il == il_before)
            break;   /* nothing taken: keep the rest for more input */
        if (e == 0)
            continue;
        if (e == EINVAL)
            break;   /* ends inside a character: carried to the next read */
        if (e == EILSEQ && cv->illegal_bits != 0) {
            note_loss(&cv->lost.illegal, &cv->lost.first_illegal, 1,
                      *base + (unsigned long long)(ip - (const char *)cv->in));
            if (!step_over_illegal(cv, &ip, &il))
                return STEP_TROUBLE;
            if (cv->stepping_over)
                break;
            continue;
        }
        if (e == EILSEQ) {
            *at = *base + (unsigned long long)(ip - (const char *)cv->in);
            return STEP_ILLEGAL;
        }
        complain("%s: conversion failed at byte %llu: %s", name,
                *base + (unsigned long long)(ip - (const char *)cv->in), strerror(e));
        return STEP_TROUBLE;
    }
    const size_t used = (size_t)(ip - (const char *)cv->in);
    memmove(cv->in, cv->in + used, *have - used);
    *have -= used;
    *base += used;
    return STEP_OK;
}

/* After a conversion that failed on a detected encoding: what was
 * detected, and from how much. */
static void report_detection_failed(const struct converter *cv, const char *name)
{
    if (cv->detected[0] != '\0')
        complain("%s: read as %s, detected from its first %zu bytes; give the encoding with -f", name, cv->detected,
                 cv->detected_from);
}

/* Reads the input: what detection read ahead first, then the file. */
static ssize_t read_input(struct converter *cv, int fd, unsigned char *buf, size_t n)
{
    if (cv->ahead_len > 0) {
        const size_t k = n < cv->ahead_len ? n : cv->ahead_len;
        memcpy(buf, cv->ahead, k);
        cv->ahead += k;
        cv->ahead_len -= k;
        return (ssize_t)k;
    }
    return read(fd, buf, n);
}

/* Converts one input to the end and makes the reset call.  Returns 0 or an
 * exit status. */
static int convert_input(struct converter *cv, int fd, const char *name, int progress)
{
    size_t have = 0;
    unsigned long long base = 0;
    unsigned long long at = 0;
    enum step step = STEP_OK;
    progress_start(&cv->progress, progress, name, fd, cv->out.fd);
    memset(&cv->lost, 0, sizeof cv->lost);

    for (;;) {
        if (have == cv->in_cap) {
            /* The carried tail fills the buffer (a long run of shift bytes
             * in front of a cut character).  Any split converts alike, so
             * convert shorter and shorter parts of it until one goes. */
            size_t limit = have - 1;
            while (limit > 0 && have == cv->in_cap) {
                step = convert_buffer(cv, &have, limit, &base, &at, name);
                if (step != STEP_OK)
                    break;
                limit /= 2;
            }
            if (step != STEP_OK)
                break;
            if (have == cv->in_cap) {
                complain("%s: no progress at byte %llu", name, base);
                step = STEP_TROUBLE;
                break;
            }
        }
        const size_t room = cv->in_cap - have;
        const ssize_t got = read_input(cv, fd, cv->in + have, room < cv->chunk ? room : cv->chunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            /* Reported as iconv(1) does, and the next input follows: what
             * was read is written, the reset call ends it. */
            const int e = errno;
            progress_end(&cv->progress, 0);
            complain("%s: %s", name, strerror(e));
            if (!reset_conversion(cv) || !flush_output(&cv->out))
                return EXIT_TROUBLE;
            report_losses(cv, name);
            return EXIT_UNREADABLE;
        }
        cv->read_any = 1;
        if (got == 0) {
            /* The end of the input: a carried tail that is a character on
             * its own (EUC-KR's A4 D4) converts as one.  The reset call
             * below clears the request for the next input. */
            int ends = 1;
            if (have > 0 && !cv->stepping_over && icvh_iconvctl(cv->cd, ICVH_SET_INPUT_ENDS, &ends) == 0)
                step = convert_buffer(cv, &have, have, &base, &at, name);
            break;
        }
        have += (size_t)got;
        progress_update(&cv->progress, (size_t)got);
        step = convert_buffer(cv, &have, have, &base, &at, name);
        if (step != STEP_OK)
            break;
    }

    /* What was converted before a failure is written, and the reset call
     * adds what the conversion still holds (a closing shift, say). */
    if (step == STEP_TROUBLE)
        return EXIT_TROUBLE;
    if (!reset_conversion(cv) || !flush_output(&cv->out))
        return EXIT_TROUBLE;
    progress_end(&cv->progress, step == STEP_OK && have == 0);
    if (step == STEP_ILLEGAL) {
        report_losses(cv, name);
        complain("%s: illegal input sequence at byte %llu", name, at);
        report_detection_failed(cv, name);
        return EXIT_BAD_INPUT;
    }
    if (have > 0) {
        report_losses(cv, name);
        complain("%s: incomplete character or shift sequence at end of input", name);
        report_detection_failed(cv, name);
        return EXIT_BAD_INPUT;
    }
    return report_losses(cv, name) ? EXIT_LOSSY : 0;
}

/* Whether the input at `fd` is the regular file that the output is written
 * to directly: reading it would read back the output, without end when
 * standard output appends to it. */
static int input_is_output(const struct output *out, int fd)
{
    struct stat in_st, out_st;
    return out->way == OUTPUT_DIRECT && fstat(out->fd, &out_st) == 0 && S_ISREG(out_st.st_mode) &&
           fstat(fd, &in_st) == 0 && in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino;
}

/* ---- detection --------------------------------------------------------- */

/* The start of the input being detected. */
static unsigned char ahead_data[ICVH_DETECT_MAX];

/* Reads up to ICVH_DETECT_MAX bytes; *whole says the input ended there.
 * From a pipe too: what is read here is converted first. */
static int read_ahead(int fd, size_t *len, int *whole)
{
    *len = 0;
    *whole = 0;
    while (*len < sizeof ahead_data) {
        const ssize_t got = read(fd, ahead_data + *len, sizeof ahead_data - *len);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return 0;
        if (got == 0) {
            *whole = 1;
            break;
        }
        *len += (size_t)got;
    }
    return 1;
}

/* The table's entry for an encoding name in any case, or NULL. */
static const struct encoding_names *find_known(const char *name)
{
    for (size_t i = 0; i < sizeof known_encodings / sizeof known_encodings[0]; ++i) {
        const struct encoding_names *e = &known_encodings[i];
        if (strcasecmp(name, e->name) == 0 || strcasecmp(name, e->shown) == 0)
            return e;
        for (size_t k = 0; k < 8 && e->aliases[k] != NULL; ++k)
            if (strcasecmp(name, e->aliases[k]) == 0)
                return e;
    }
    return NULL;
}

/* The locale's character set where it is one of the encodings known,
 * else UTF-8: the output encoding without -t. */
static const char *locale_encoding(void)
{
    setlocale(LC_CTYPE, "");
    const char *codeset = nl_langinfo(CODESET);
    const struct encoding_names *e = codeset != NULL ? find_known(codeset) : NULL;
    setlocale(LC_CTYPE, "C");
    return e != NULL ? e->shown : DEFAULT_TO;
}

/* Whether bytes in encoding `detected` are already text in `to`: the same
 * encoding, or ASCII into an encoding that holds ASCII as it is. */
static int already_in(const char *detected, const char *to)
{
    const struct encoding_names *t = find_known(to);
    const struct encoding_names *d = find_known(detected);
    if (t == NULL)
        return strcasecmp(detected, to) == 0;
    if (d != NULL)
        return d == t;
    return strcmp(detected, "ASCII") == 0 &&
           (strcmp(t->name, "UTF-8") == 0 || strcmp(t->name, "EUC-KR") == 0 || strcmp(t->name, "CP949") == 0 ||
            strcmp(t->name, "JOHAB") == 0);
}

/* Without -f, 7-bit text with ISO-2022-KR's designation, shifts or escape
 * bytes is read as ISO-2022-KR, as it always was. */
static int looks_iso2022kr(const unsigned char *p, size_t n)
{
    int controls = 0;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] >= 0x80)
            return 0;
        controls |= p[i] == 0x1B || p[i] == 0x0E || p[i] == 0x0F;
    }
    return controls;
}

/* Writes the input as it is: it is in the output encoding already. */
static int copy_input(struct converter *cv, int fd, const char *name)
{
    for (;;) {
        const ssize_t got = read_input(cv, fd, cv->out.buf, OUT_SIZE);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            complain("%s: %s", name, strerror(errno));
            return EXIT_TROUBLE;
        }
        if (got == 0)
            return 0;
        cv->out.len = (size_t)got;
        if (!flush_output(&cv->out))
            return EXIT_TROUBLE;
    }
}

/* Input whose encoding cannot be told: reported, nothing written, and the
 * tool goes on with the next (exit status 1). */
enum { DETECT_BINARY = -5 };

/*
 * Detects the encoding of the input at fd and opens its conversion in cv;
 * the bytes read for it wait in cv->ahead.  *copy is set where the input
 * is already in the output encoding.  Returns 0, DETECT_BINARY or an exit
 * status.
 */
static int detect_input(struct converter *cv, int fd, const char *name, int given_auto, int *copy)
{
    size_t len = 0;
    int whole = 0;
    *copy = 0;
    if (!read_ahead(fd, &len, &whole)) {
        /* As an unreadable input: reported, and the others are converted. */
        complain("%s: %s", name, strerror(errno));
        return EXIT_UNREADABLE;
    }
    cv->ahead = ahead_data;
    cv->ahead_len = len;
    cv->read_any = 1;
    struct icvh_detection d;
    memset(&d, 0, sizeof d);
    d.size = sizeof d;
    icvh_detect(ahead_data, len, whole ? ICVH_DETECT_COMPLETE : 0, &d);
    const char *from = d.name;
    if (!given_auto && looks_iso2022kr(ahead_data, len))
        from = "ISO-2022-KR";
    if (from == NULL) {
        complain("%s: cannot tell the encoding (not text in any of the encodings known); nothing written", name);
        return DETECT_BINARY;
    }
    /* Only a detection is worth a hint when the conversion fails. */
    cv->detected[0] = '\0';
    if (from == d.name)
        snprintf(cv->detected, sizeof cv->detected, "%s", from);
    cv->detected_from = d.examined;
    if (already_in(from, cv->to)) {
        *copy = 1;
        return 0;
    }
    /* ASCII is read by the UTF-8 module, which reads it as it is. */
    const char *module_from = strcmp(from, "ASCII") == 0 ? "UTF-8" : from;
    if (cv->cd != NULL && cv->from != NULL && strcmp(cv->from, module_from) == 0)
        return 0;
    if (cv->cd != NULL)
        icvh_close(cv->cd);
    if (cv->probe != NULL)
        icvh_close(cv->probe);
    cv->probe = NULL;
    cv->from = module_from;
    cv->cd = icvh_open_attr(cv->to, module_from, cv->flags & ~cv->illegal_bits);
    if (cv->cd == (icvh_t)-1) {
        cv->cd = NULL;
        cv->from = NULL;
        complain("%s: detected %s, but cannot convert from %s to %s: %s", name, from, from, cv->to,
                 open_failure_reason());
        return EXIT_TROUBLE;
    }
    return 0;
}

/* --detect: one line per input, "FILE: NAME"; --verbose adds how sure. */
static int detect_files(int nfiles, char **files, int verbose)
{
    static char dash[] = "-";
    static char *only_stdin[] = {dash};
    if (nfiles == 0) {
        nfiles = 1;
        files = only_stdin;
    }
    int status = 0;
    for (int i = 0; i < nfiles; ++i) {
        const int from_stdin = strcmp(files[i], "-") == 0;
        const int fd = from_stdin ? STDIN_FILENO : open(files[i], O_RDONLY | O_CLOEXEC);
        size_t len = 0;
        int whole = 0;
        if (fd < 0 || !read_ahead(fd, &len, &whole)) {
            complain("%s: %s", files[i], strerror(errno));
            if (fd >= 0 && !from_stdin)
                close(fd);
            status = EXIT_TROUBLE;
            continue;
        }
        if (!from_stdin)
            close(fd);
        struct icvh_detection d;
        memset(&d, 0, sizeof d);
        d.size = sizeof d;
        icvh_detect(ahead_data, len, whole ? ICVH_DETECT_COMPLETE : 0, &d);
        if (d.name == NULL) {
            printf("%s: binary\n", files[i]);
            if (status == 0)
                status = EXIT_BAD_INPUT;
            continue;
        }
        if (!verbose) {
            printf("%s: %s\n", files[i], d.name);
            continue;
        }
        printf("%s: %s (%d%%", files[i], d.name, d.confidence);
        if (d.evidence & ICVH_DETECT_MARK)
            printf(", byte-order mark");
        if (d.evidence & ICVH_DETECT_DESIGNATION)
            printf(", designation");
        if (d.runner_up != NULL)
            printf(", next %s %d%%", d.runner_up, d.runner_up_confidence);
        printf(", from %zu bytes)\n", d.examined);
    }
    return status;
}

/* Whether -c or //TRANSLIT asked for what a lossy conversion did. */
static int loss_asked_for(const struct converter *cv)
{
    return (cv->flags & (ICVH_ILLEGAL_DROP | ICVH_NON_ID_DROP | ICVH_NON_ID_TRANSLIT)) != 0;
}

/* --in-place: the output of one file, as -o writes it; kept as it was when
 * the conversion fails or loses text that -c or //TRANSLIT did not ask to. */
static int convert_in_place(struct converter *cv, int fd, const char *path, int progress, int copy)
{
    if (copy)
        return 0;   /* already in the output encoding: untouched */
    unsigned char *buf = cv->out.buf;
    memset(&cv->out, 0, sizeof cv->out);
    cv->out.buf = buf;
    cv->out.in_place_fd = -1;
    if (!open_output(&cv->out, path)) {
        if (cv->out.way != OUTPUT_DIRECT)
            close_output(&cv->out, 0);
        return EXIT_TROUBLE;
    }
    int status = convert_input(cv, fd, path, progress);
    const int keep = status != 0 && !(status == EXIT_LOSSY && loss_asked_for(cv));
    if (!close_output(&cv->out, !keep))
        status = EXIT_TROUBLE;
    if (keep)
        complain("%s: left as it was", path);
    if (keep && (status == EXIT_LOSSY || status == EXIT_BAD_INPUT))
        status = EXIT_BAD_INPUT_GO_ON;
    return status;
}

static int convert_files(struct converter *cv, int nfiles, char **files, int progress, int detect, int given_auto,
                         int in_place)
{
    static char dash[] = "-";
    static char *only_stdin[] = {dash};
    if (nfiles == 0) {
        nfiles = 1;
        files = only_stdin;
    }
    int lossy = 0;
    for (int i = 0; i < nfiles; ++i) {
        const int from_stdin = strcmp(files[i], "-") == 0;
        const char *name = from_stdin ? stdin_name : files[i];
        if (in_place && from_stdin) {
            complain("--in-place needs files, not standard input");
            return EXIT_TROUBLE;
        }
        const int fd = from_stdin ? STDIN_FILENO : open(files[i], O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            /* As iconv(1): reported, and the other inputs are converted. */
            complain("%s: %s", name, strerror(errno));
            lossy = 1;
            continue;
        }
        if (!in_place && input_is_output(&cv->out, fd)) {
            complain("%s: input file is output file", name);
            if (!from_stdin)
                close(fd);
            return EXIT_TROUBLE;
        }
        int copy = 0;
        int status = detect ? detect_input(cv, fd, name, given_auto, &copy) : 0;
        if (status == 0 && in_place)
            status = convert_in_place(cv, fd, files[i], progress, copy);
        else if (status == 0)
            status = copy ? copy_input(cv, fd, name) : convert_input(cv, fd, name, progress);
        if (!from_stdin)
            close(fd);
        cv->ahead_len = 0;
        if (status == EXIT_LOSSY || status == EXIT_UNREADABLE || status == DETECT_BINARY ||
            status == EXIT_BAD_INPUT_GO_ON)
            lossy = 1;
        else if (status != 0)
            return status;
    }
    if (!cv->read_any)
        return EXIT_NOTHING_READ;
    return lossy ? EXIT_LOSSY : 0;
}

/*
 * Gives a closed standard descriptor a stand-in that fails as the closed one
 * would (EBADF on reading standard input, on writing the others), so that
 * no file opened later takes its number: the temporary output file would
 * otherwise be read as standard input, or receive the messages.
 */
static void hold_standard_descriptors(void)
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int null_fd = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (null_fd >= 0 && null_fd != fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
    }
}

/* The exit status after printing --help, --version or --list: a text that
 * did not reach standard output is an error. */
static int printed_status(void)
{
    errno = 0;
    if (fflush(stdout) == 0 && !ferror(stdout))
        return 0;
    complain("%s: %s", stdout_name, strerror(errno != 0 ? errno : EIO));
    return EXIT_TROUBLE;
}

int main(int argc, char **argv)
{
    hold_standard_descriptors();
    struct options o = {.chunk = DEFAULT_CHUNK};
    int first_file = argc;
    const int parsed = parse_args(&o, argc, argv, &first_file);
    if (parsed == 0)
        return printed_status();
    if (parsed > 0)
        return parsed;

    if (o.list) {
        if (icvh_list(print_pair, NULL) == 0) {
            complain("%s%s", icvh_error(), module_dir_origin());
            return EXIT_TROUBLE;
        }
        return printed_status();
    }
    if (o.detect)
        return detect_files(argc - first_file, argv + first_file, o.verbose) | (printed_status() != 0 ? EXIT_TROUBLE : 0);
    if (o.in_place && o.output != NULL) {
        complain("--in-place and -o exclude each other (see icvconv --help)");
        return EXIT_TROUBLE;
    }
    const int given_auto = o.from != NULL && strcasecmp(o.from, AUTO_FROM) == 0;
    const int detect = o.from == NULL || given_auto;
    if (o.to == NULL)
        o.to = locale_encoding();

    struct converter cv;
    memset(&cv, 0, sizeof cv);
    cv.out.in_place_fd = -1;
    char from_name[64];
    char to_name[64];
    /* iconv(1) takes //IGNORE and //TRANSLIT after the input encoding too,
     * where they change nothing. */
    int input_suffix_bits = 0;
    if (!split_suffixes(o.from != NULL ? o.from : AUTO_FROM, from_name, sizeof from_name, &input_suffix_bits) ||
        !split_suffixes(o.to, to_name, sizeof to_name, &o.flags))
        return EXIT_TROUBLE;
    cv.from = from_name;
    cv.to = to_name;
    cv.flags = o.flags;
    cv.illegal_bits = o.flags & (ICVH_ILLEGAL_DROP | ICVH_ILLEGAL_REPLACE | ICVH_ILLEGAL_TO_HEX);
    cv.silent = o.silent;
    if (detect && find_known(to_name) == NULL) {
        complain("cannot convert to %s: unknown encoding name \"%s\"", o.to, to_name);
        report_output_kept(&cv.out, o.output);
        return EXIT_TROUBLE;
    }
    cv.cd = detect ? NULL : icvh_open_attr(to_name, from_name, o.flags & ~cv.illegal_bits);
    if (cv.cd == (icvh_t)-1) {
        const char *why = open_failure_reason();
        complain("cannot convert from %s to %s: %s%s", o.from, o.to, why,
                 strncmp(why, "no conversion module in ", 24) == 0 ? module_dir_origin() : "");
        report_output_kept(&cv.out, o.output);
        return EXIT_TROUBLE;
    }
    const struct byte_order_mark *bom = o.bom ? byte_order_mark_of(to_name) : NULL;
    if (o.bom && bom == NULL) {
        complain("--bom: %s has no byte-order mark", name_as_in_help(encoding_named(to_name)->name));
        report_output_kept(&cv.out, o.output);
        icvh_close(cv.cd);
        return EXIT_TROUBLE;
    }
    cv.chunk = o.chunk;
    cv.in_cap = o.chunk + CARRY_ROOM;
    cv.in = malloc(cv.in_cap);
    cv.out.buf = malloc(OUT_SIZE);
    int status = EXIT_TROUBLE;
    if (cv.in == NULL || cv.out.buf == NULL) {
        complain("%s", strerror(ENOMEM));
    } else if (o.in_place) {
        status = convert_files(&cv, argc - first_file, argv + first_file, o.progress, detect, given_auto, 1);
        if (status == EXIT_LOSSY)
            status = EXIT_BAD_INPUT;
    } else if (open_output(&cv.out, o.output)) {
        /* The mark goes first, once, whatever the number of inputs. */
        if (bom != NULL && !bom->written_by_encoding) {
            memcpy(cv.out.buf, bom->mark, bom->len);
            cv.out.len = bom->len;
        }
        status = convert_files(&cv, argc - first_file, argv + first_file, o.progress, detect, given_auto, 0);
        /* Converted to the end, if not exactly: the output is written. */
        if (!close_output(&cv.out, status == 0 || status == EXIT_LOSSY))
            status = EXIT_TROUBLE;
        else if (status == EXIT_LOSSY || status == EXIT_NOTHING_READ)
            status = EXIT_BAD_INPUT;
    } else if (cv.out.way != OUTPUT_DIRECT) {
        close_output(&cv.out, 0);
    }
    if (status != 0 && !(status == EXIT_BAD_INPUT && cv.out.replaced))
        report_output_kept(&cv.out, o.output);
    if (cv.cd != NULL)
        icvh_close(cv.cd);
    if (cv.probe != NULL)
        icvh_close(cv.probe);
    if (cv.translit_probe != NULL)
        icvh_close(cv.translit_probe);
    free(cv.in);
    free(cv.out.buf);
    return status;
}
