/*
 * icvconv: command-line host for a conversion module file.
 *
 * Loads a module (by default ISO2022-KR%UCS-4BE.so from the build's module
 * directory) with dlopen, resolves its entry points, and streams the named
 * files (or standard input) through it in fixed-size chunks.  The output is
 * what the module writes, or, with --utf8, the module's UCS-4BE output
 * re-encoded as UTF-8 for reading on a terminal.
 *
 * Exit status: 0 on success, 1 when the input is illegal or ends inside a
 * character, 2 on a usage, loading or I/O error.
 */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "../generic_iconv/generic_iconv.h"

/* The default module file is looked for next to this program: in modules/
 * (a build tree) or in the installed module directory, given relative to
 * the installed program's directory. */
#ifndef ICV_INSTALLED_MODULE_DIR
#define ICV_INSTALLED_MODULE_DIR "../lib/iconv"
#endif
#define DEFAULT_MODULE_NAME "ISO2022-KR%UCS-4BE.so"
#define DEFAULT_CHUNK ((size_t)64 * 1024)
#define MAX_CHUNK ((size_t)64 * 1024 * 1024)
#define OUT_SIZE ((size_t)64 * 1024)

enum { EXIT_CONV = 1, EXIT_SETUP = 2 };

typedef void *(*open_attr_fn)(int, void *);
typedef size_t (*iconv_fn)(void *, const char **, size_t *, char **, size_t *);
typedef void (*close_fn)(void *);

/* Everything one run of the tool works with. */
struct tool {
    const char *module_path;
    const char *out_path;
    unsigned flags;
    size_t chunk;
    int utf8;

    void *lib;
    open_attr_fn icv_open_attr;
    iconv_fn icv_iconv;
    close_fn icv_close;
    void *cd;

    FILE *out;
    unsigned char *ibuf;   /* carried tail + one chunk; grows only for
                              an incomplete sequence longer than itself */
    size_t icap;
    unsigned char *obuf;   /* module output, OUT_SIZE bytes */
    size_t olen;
    unsigned char *ubuf;   /* UTF-8 form of one obuf, --utf8 only */
    unsigned char tail[4]; /* --utf8: bytes of a UCS-4 value split by a flush */
    size_t tail_len;
};

static char default_module[4096];

/* Sets default_module to DIR/SUB/NAME; 0 when it does not fit. */
static int set_default_module(const char *dir, const char *sub)
{
    const int n = snprintf(default_module, sizeof default_module, "%s/%s/%s", dir, sub, DEFAULT_MODULE_NAME);
    return n > 0 && (size_t)n < sizeof default_module;
}

/* Fills default_module with the installed module file when it exists, else
 * with the one in a build tree's modules/ (so that an error names it). */
static void find_default_module(void)
{
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        set_default_module(".", "modules");
        return;
    }
    exe[n] = '\0';
    char *slash = strrchr(exe, '/');
    if (slash != NULL)
        *slash = '\0';
    if (set_default_module(exe, ICV_INSTALLED_MODULE_DIR) && access(default_module, F_OK) == 0)
        return;
    if (!set_default_module(exe, "modules"))
        set_default_module(".", "modules");
}

static void usage(FILE *f)
{
    fprintf(f,
            "usage: icvconv [options] [FILE...]\n"
            "Converts each FILE (or standard input, also as \"-\") with a conversion\n"
            "module and writes the result to standard output.\n"
            "\n"
            "  -m, --module=PATH  module file (default: %s)\n"
            "  -o, --output=FILE  write to FILE instead of standard output\n"
            "  --utf8             write UTF-8 instead of UCS-4BE (modules whose\n"
            "                     output is UCS-4BE only)\n"
            "  -c, --drop         drop illegal input (flags 0x0900)\n"
            "  --replace          replace illegal input by \"?\" (flags 0x0002)\n"
            "  --to-hex           write illegal input as IL--XX text (flags 0x1200)\n"
            "  --from-hex         turn IL--XX / NI--XX text back into bytes (flags 0x2400)\n"
            "  --flags=N          behaviour bits, e.g. 0x0100; or-ed with the above\n"
            "  --chunk=N          read the input N bytes at a time (default 65536)\n"
            "  -h, --help         this text\n"
            "\n"
            "Exit status: 0 done, 1 illegal or incomplete input, 2 other errors.\n",
            default_module);
}

static int parse_size(const char *s, unsigned long long max, unsigned long long *value)
{
    char *end;
    errno = 0;
    if (*s == '\0' || *s == '-')
        return 0;
    unsigned long long v = strtoull(s, &end, 0);
    if (errno != 0 || *end != '\0' || v > max)
        return 0;
    *value = v;
    return 1;
}

/* The value of an option given as "--name=VALUE" or "-x VALUE"/"--name VALUE". */
static const char *option_value(int argc, char **argv, int *i, const char *arg, const char *name)
{
    size_t n = strlen(name);
    if (strncmp(arg, name, n) == 0 && arg[n] == '=')
        return arg + n + 1;
    if (*i + 1 >= argc) {
        fprintf(stderr, "icvconv: %s needs a value\n", name);
        return NULL;
    }
    return argv[++*i];
}

static int starts_option(const char *arg, const char *name)
{
    size_t n = strlen(name);
    return strncmp(arg, name, n) == 0 && (arg[n] == '\0' || arg[n] == '=');
}

/* Parses the options; returns the index of the first file argument, or -1
 * after a usage error, or 0 when help was printed. */
static int parse_args(struct tool *t, int argc, char **argv)
{
    int i;
    for (i = 1; i < argc; ++i) {
        const char *a = argv[i];
        const char *v;
        unsigned long long n;
        if (strcmp(a, "--") == 0)
            return i + 1;
        if (a[0] != '-' || a[1] == '\0')
            return i;
        if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0) {
            usage(stdout);
            return 0;
        } else if (strcmp(a, "-c") == 0 || strcmp(a, "--drop") == 0) {
            t->flags |= FLAG_DROP;
        } else if (strcmp(a, "--replace") == 0) {
            t->flags |= FLAG_ILLEGAL_REPLACE;
        } else if (strcmp(a, "--to-hex") == 0) {
            t->flags |= FLAG_TO_HEX;
        } else if (strcmp(a, "--from-hex") == 0) {
            t->flags |= FLAG_FROM_HEX;
        } else if (strcmp(a, "--utf8") == 0) {
            t->utf8 = 1;
        } else if (strcmp(a, "-m") == 0 || starts_option(a, "--module")) {
            if ((v = option_value(argc, argv, &i, a, a[1] == 'm' ? "-m" : "--module")) == NULL)
                return -1;
            t->module_path = v;
        } else if (strcmp(a, "-o") == 0 || starts_option(a, "--output")) {
            if ((v = option_value(argc, argv, &i, a, a[1] == 'o' ? "-o" : "--output")) == NULL)
                return -1;
            t->out_path = v;
        } else if (starts_option(a, "--flags")) {
            if ((v = option_value(argc, argv, &i, a, "--flags")) == NULL)
                return -1;
            if (!parse_size(v, 0xFFFFFFFFull, &n)) {
                fprintf(stderr, "icvconv: bad --flags value '%s'\n", v);
                return -1;
            }
            t->flags |= (unsigned)n;
        } else if (starts_option(a, "--chunk")) {
            if ((v = option_value(argc, argv, &i, a, "--chunk")) == NULL)
                return -1;
            if (!parse_size(v, MAX_CHUNK, &n) || n == 0) {
                fprintf(stderr, "icvconv: bad --chunk value '%s'\n", v);
                return -1;
            }
            t->chunk = (size_t)n;
        } else {
            fprintf(stderr, "icvconv: unknown option '%s'\n", a);
            return -1;
        }
    }
    return i;
}

/* --utf8 re-encodes UCS-4BE, so it needs a module whose target is UCS-4BE:
 * module files are named SOURCE%TARGET.so. */
static int module_writes_ucs4be(const char *path)
{
    static const char suffix[] = "%UCS-4BE.so";
    size_t n = strlen(path);
    return n >= sizeof suffix - 1 && strcmp(path + n - (sizeof suffix - 1), suffix) == 0;
}

static int load_module(struct tool *t)
{
    t->lib = dlopen(t->module_path, RTLD_NOW | RTLD_LOCAL);
    if (t->lib == NULL) {
        fprintf(stderr, "icvconv: cannot load %s: %s\n", t->module_path, dlerror());
        return 0;
    }
    /* dlsym returns data pointers; a function pointer is copied out of it. */
    void *p_open = dlsym(t->lib, "_icv_open_attr");
    void *p_iconv = dlsym(t->lib, "_icv_iconv");
    void *p_close = dlsym(t->lib, "_icv_close");
    if (p_open == NULL || p_iconv == NULL || p_close == NULL) {
        fprintf(stderr, "icvconv: %s: missing entry point (_icv_open_attr, _icv_iconv or _icv_close)\n",
                t->module_path);
        return 0;
    }
    memcpy(&t->icv_open_attr, &p_open, sizeof p_open);
    memcpy(&t->icv_iconv, &p_iconv, sizeof p_iconv);
    memcpy(&t->icv_close, &p_close, sizeof p_close);
    return 1;
}

static size_t put_utf8(unsigned char *u, unsigned long c)
{
    if (c > 0x10FFFFul || (c >= 0xD800ul && c <= 0xDFFFul))
        c = 0xFFFDul;
    if (c < 0x80) {
        u[0] = (unsigned char)c;
        return 1;
    }
    if (c < 0x800) {
        u[0] = (unsigned char)(0xC0 | (c >> 6));
        u[1] = (unsigned char)(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        u[0] = (unsigned char)(0xE0 | (c >> 12));
        u[1] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
        u[2] = (unsigned char)(0x80 | (c & 0x3F));
        return 3;
    }
    u[0] = (unsigned char)(0xF0 | (c >> 18));
    u[1] = (unsigned char)(0x80 | ((c >> 12) & 0x3F));
    u[2] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
    u[3] = (unsigned char)(0x80 | (c & 0x3F));
    return 4;
}

/* Writes the module output collected so far and empties the buffer.  With
 * --utf8, the UCS-4BE bytes become UTF-8; a value cut by the buffer's end is
 * kept for the next flush, and at the end (final) one left incomplete is
 * written as U+FFFD. */
static int flush_output(struct tool *t, int final)
{
    const unsigned char *data = t->obuf;
    size_t len = t->olen;
    if (t->utf8) {
        size_t u = 0;
        size_t i = 0;
        if (t->tail_len > 0) {
            while (t->tail_len < 4 && i < len)
                t->tail[t->tail_len++] = data[i++];
            if (t->tail_len == 4) {
                unsigned long c = ((unsigned long)t->tail[0] << 24) | ((unsigned long)t->tail[1] << 16) |
                                  ((unsigned long)t->tail[2] << 8) | t->tail[3];
                u += put_utf8(t->ubuf + u, c);
                t->tail_len = 0;
            }
        }
        for (; i + 4 <= len; i += 4) {
            unsigned long c = ((unsigned long)data[i] << 24) | ((unsigned long)data[i + 1] << 16) |
                              ((unsigned long)data[i + 2] << 8) | data[i + 3];
            u += put_utf8(t->ubuf + u, c);
        }
        for (; i < len; ++i)
            t->tail[t->tail_len++] = data[i];
        if (final && t->tail_len > 0) {
            u += put_utf8(t->ubuf + u, 0xFFFDul);
            t->tail_len = 0;
        }
        data = t->ubuf;
        len = u;
    }
    t->olen = 0;
    if (len > 0 && fwrite(data, 1, len, t->out) != len) {
        fprintf(stderr, "icvconv: write error: %s\n", strerror(errno));
        return 0;
    }
    return 1;
}

/* The reset call with output room: writes what the conversion still holds
 * and returns it to its initial state.  Retried after E2BIG. */
static int reset_conversion(struct tool *t)
{
    for (;;) {
        char *op = (char *)t->obuf + t->olen;
        size_t ol = OUT_SIZE - t->olen;
        size_t r = t->icv_iconv(t->cd, NULL, NULL, &op, &ol);
        int e = errno;
        t->olen = OUT_SIZE - ol;
        if (r != (size_t)-1)
            return 1;
        if (e != E2BIG || t->olen == 0) {
            fprintf(stderr, "icvconv: reset failed: %s\n", strerror(e));
            return 0;
        }
        if (!flush_output(t, 0))
            return 0;
    }
}

/* Converts one input stream.  Returns 0, EXIT_CONV or EXIT_SETUP. */
static int convert_stream(struct tool *t, FILE *in, const char *name)
{
    size_t have = 0;               /* bytes in ibuf: carried tail + new chunk */
    unsigned long long base = 0;   /* input offset of ibuf[0] */
    int eof = 0;

    while (!eof) {
        if (have == t->icap) {
            /* An incomplete sequence as long as the buffer: make room. */
            unsigned char *p = realloc(t->ibuf, t->icap * 2);
            if (p == NULL) {
                fprintf(stderr, "icvconv: out of memory\n");
                return EXIT_SETUP;
            }
            t->ibuf = p;
            t->icap *= 2;
        }
        size_t want = t->icap - have < t->chunk ? t->icap - have : t->chunk;
        size_t got = fread(t->ibuf + have, 1, want, in);
        if (got < want) {
            if (ferror(in)) {
                fprintf(stderr, "icvconv: %s: read error: %s\n", name, strerror(errno));
                return EXIT_SETUP;
            }
            eof = 1;
        }
        if (got == 0)
            continue;
        have += got;

        const char *ip = (const char *)t->ibuf;
        size_t il = have;
        while (il > 0) {
            char *op = (char *)t->obuf + t->olen;
            size_t ol = OUT_SIZE - t->olen;
            size_t il_before = il;
            size_t r = t->icv_iconv(t->cd, &ip, &il, &op, &ol);
            int e = errno;
            size_t wrote = OUT_SIZE - ol - t->olen;
            t->olen = OUT_SIZE - ol;
            if (r != (size_t)-1) {
                if (il == il_before && wrote == 0)
                    break;   /* no progress: keep the rest as the tail */
                continue;
            }
            if (e == E2BIG) {
                if (t->olen == 0) {
                    fprintf(stderr, "icvconv: %s: output of one character exceeds the buffer\n", name);
                    return EXIT_SETUP;
                }
                if (!flush_output(t, 0))
                    return EXIT_SETUP;
                continue;
            }
            if (e == EINVAL)
                break;   /* the tail is carried in front of the next chunk */
            unsigned long long at = base + (unsigned long long)(ip - (const char *)t->ibuf);
            if (!reset_conversion(t) || !flush_output(t, 1))
                return EXIT_SETUP;
            if (e == EILSEQ) {
                fprintf(stderr, "icvconv: %s: illegal input at byte %llu\n", name, at);
                return EXIT_CONV;
            }
            fprintf(stderr, "icvconv: %s: conversion failed at byte %llu: %s\n", name, at, strerror(e));
            return EXIT_SETUP;
        }
        size_t used = (size_t)(ip - (const char *)t->ibuf);
        memmove(t->ibuf, ip, il);
        base += used;
        have = il;
    }

    if (!reset_conversion(t) || !flush_output(t, 1))
        return EXIT_SETUP;
    if (have > 0) {
        fprintf(stderr, "icvconv: %s: incomplete input at byte %llu\n", name, base);
        return EXIT_CONV;
    }
    return 0;
}

static int run(struct tool *t, int nfiles, char **files)
{
    char stdin_name[] = "-";
    char *stdin_only[] = {stdin_name};
    if (nfiles == 0) {
        nfiles = 1;
        files = stdin_only;
    }
    for (int i = 0; i < nfiles; ++i) {
        int from_stdin = strcmp(files[i], "-") == 0;
        FILE *in = from_stdin ? stdin : fopen(files[i], "rb");
        if (in == NULL) {
            fprintf(stderr, "icvconv: %s: %s\n", files[i], strerror(errno));
            return EXIT_SETUP;
        }
        int rc = convert_stream(t, in, from_stdin ? "<stdin>" : files[i]);
        if (!from_stdin)
            fclose(in);
        if (rc != 0)
            return rc;
    }
    return 0;
}

int main(int argc, char **argv)
{
    struct tool t;
    memset(&t, 0, sizeof t);
    find_default_module();
    t.module_path = default_module;
    t.chunk = DEFAULT_CHUNK;

    int first = parse_args(&t, argc, argv);
    if (first == 0)
        return 0;
    if (first < 0) {
        usage(stderr);
        return EXIT_SETUP;
    }
    if (t.utf8 && !module_writes_ucs4be(t.module_path)) {
        fprintf(stderr, "icvconv: --utf8 needs a module whose output is UCS-4BE, not %s\n", t.module_path);
        return EXIT_SETUP;
    }

    int rc = EXIT_SETUP;
    t.icap = t.chunk < 4096 ? 4096 : t.chunk * 2;
    t.ibuf = malloc(t.icap);
    t.obuf = malloc(OUT_SIZE);
    t.ubuf = t.utf8 ? malloc(OUT_SIZE + 8) : NULL;
    if (t.ibuf == NULL || t.obuf == NULL || (t.utf8 && t.ubuf == NULL)) {
        fprintf(stderr, "icvconv: out of memory\n");
        goto done;
    }
    if (!load_module(&t))
        goto done;
    t.cd = t.icv_open_attr((int)t.flags, NULL);
    if (t.cd == (void *)(intptr_t)-1) {
        fprintf(stderr, "icvconv: cannot open a conversion: %s\n", strerror(errno));
        t.cd = NULL;
        goto done;
    }
    t.out = t.out_path != NULL ? fopen(t.out_path, "wb") : stdout;
    if (t.out == NULL) {
        fprintf(stderr, "icvconv: %s: %s\n", t.out_path, strerror(errno));
        goto done;
    }

    rc = run(&t, argc - first, argv + first);

    if (fflush(t.out) != 0) {
        fprintf(stderr, "icvconv: write error: %s\n", strerror(errno));
        rc = EXIT_SETUP;
    }
    if (t.out != stdout && fclose(t.out) != 0) {
        fprintf(stderr, "icvconv: %s: %s\n", t.out_path, strerror(errno));
        rc = EXIT_SETUP;
    }
done:
    if (t.cd != NULL)
        t.icv_close(t.cd);
    if (t.lib != NULL)
        dlclose(t.lib);
    free(t.ibuf);
    free(t.obuf);
    free(t.ubuf);
    return rc;
}
