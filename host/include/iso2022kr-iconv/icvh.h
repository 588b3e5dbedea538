/*
 * icvh: open code conversions by encoding name.
 *
 * The library finds the module file for a pair of encodings in its module
 * directory, loads it once per process and passes each call through to the
 * module's entry points.  Plain C; usable from C and C++.
 *
 *     icvh_t cd = icvh_open("UTF-8", "ISO-2022-KR");
 *     if (cd == (icvh_t)-1)
 *         fprintf(stderr, "%s\n", icvh_error());
 *
 * Conversions are independent: separate handles may be used from separate
 * threads at the same time.  One handle is used by one thread at a time.
 */
#ifndef ISO2022KR_ICONV_ICVH_H
#define ISO2022KR_ICONV_ICVH_H

#include <stddef.h>

#if defined(__GNUC__)
#define ICVH_API __attribute__((visibility("default")))
#else
#define ICVH_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An open conversion; (icvh_t)-1 when an open fails. */
typedef struct icvh_conv *icvh_t;

/* Behaviour bits, given to icvh_open_attr or set with ICVH_SET_FLAGS. */
#define ICVH_NUL_SKIP          0x0001 /* one-shot: drop NULs instead of stopping */
#define ICVH_ILLEGAL_REPLACE   0x0002 /* illegal input becomes "?" */
#define ICVH_ILLEGAL_DROP      0x0100 /* illegal input is dropped */
#define ICVH_ILLEGAL_TO_HEX    0x0200 /* illegal input becomes "IL--" and hex digits */
#define ICVH_ILLEGAL_FROM_HEX  0x0400 /* "IL--" text in the input becomes the byte */
#define ICVH_NON_ID_DROP       0x0800 /* characters the target lacks are dropped */
#define ICVH_NON_ID_TO_HEX     0x1000 /* ... become "NI--" and hex digits */
#define ICVH_NON_ID_FROM_HEX   0x2000 /* "NI--" text in the input becomes the byte */
#define ICVH_NON_ID_TRANSLIT   0x4000 /* ... are offered to transliteration */

/* Control requests of icvh_iconvctl; arg points to an int. */
#define ICVH_GET_FLAGS     1 /* *arg = the behaviour bits */
#define ICVH_GET_DROP      2 /* *arg = 1 when a drop bit is set */
#define ICVH_GET_TRANSLIT  3 /* *arg = 1 when ICVH_NON_ID_TRANSLIT is set */
#define ICVH_SET_FLAGS     4 /* behaviour bits = *arg */
#define ICVH_SET_DROP      5 /* both drop bits on (*arg != 0) or off */
#define ICVH_SET_TRANSLIT  6 /* ICVH_NON_ID_TRANSLIT on (*arg != 0) or off */
#define ICVH_GET_INFO      7 /* *arg = 0 */
/* *arg != 0: the input of the icvh_iconv calls that follow is the end of the
 * text, so a tail that is a character on its own (EUC-KR's A4 D4) converts
 * instead of failing with EINVAL; 0: more input may follow.  The reset call
 * (a NULL inbuf) clears it.  icvh_iconvstr knows its input is whole. */
#define ICVH_SET_INPUT_ENDS 8

/*
 * Opens a conversion from `fromcode` to `tocode`.  Names are matched without
 * regard to case against the known encodings and their aliases:
 * ISO-2022-KR (ISO2022-KR, ISO2022KR, CSISO2022KR), UCS-4BE (UCS-4, UCS4),
 * UTF-8 (UTF8), EUC-KR (EUCKR, CSEUCKR, KSC5601, KS_C_5601-1989), CP949
 * (UHC, MSCP949, WINDOWS-949, KS_C_5601-1987, KOREAN, CSKSC56011987), JOHAB
 * (CP1361, MSCP1361), UTF-16 (UTF16), UTF-16LE (UTF16LE), UTF-16BE
 * (UTF16BE), UTF-32 (UTF32), UTF-32LE (UTF32LE, UCS-4LE, UCS4LE) and
 * UTF-32BE (UTF32BE).  Either name may end in "//", as the C library's names
 * may; the target name may also carry "//TRANSLIT" (ICVH_NON_ID_TRANSLIT)
 * and "//IGNORE" (ICVH_ILLEGAL_DROP | ICVH_NON_ID_DROP), as in
 * "UTF-8//TRANSLIT//IGNORE" or "UTF-8//TRANSLIT,IGNORE", or-ed with the
 * bits given.  Returns (icvh_t)-1 with errno EINVAL when the pair is
 * unknown or its module file cannot be used (icvh_error tells why), or with
 * errno ENOMEM.
 */
ICVH_API icvh_t icvh_open(const char *tocode, const char *fromcode);

/* As icvh_open, with the behaviour bits set from the start. */
ICVH_API icvh_t icvh_open_attr(const char *tocode, const char *fromcode, int flags);

/*
 * Converts as iconv(3) does: returns the number of input bytes of the
 * characters converted non-identically (those the target lacks, however
 * they were written: "?", dropped, hex or transliterated; illegal input
 * does not count), or (size_t)-1 with errno E2BIG (output full; empty it and
 * call again), EINVAL (input ends inside a character; keep the *inbytesleft
 * bytes and put them in front of the next input) or EILSEQ (*inbuf stands at
 * the illegal input).  A null inbuf is the reset: it writes what the
 * conversion still holds (give it output room) and starts over.  EBADF for
 * a handle that is not open: never opened, or already closed.  (A handle
 * closed by another thread while this call runs is not caught: one handle
 * is used by one thread at a time.)
 */
ICVH_API size_t icvh_iconv(icvh_t cd, const char **inbuf, size_t *inbytesleft,
                           char **outbuf, size_t *outbytesleft);

/*
 * What the last conversion call with input on `cd` counted as converted
 * non-identically, in the same unit as icvh_iconv's result (input bytes),
 * also when that call failed: the result a successful call returns.  After E2BIG it may include the character that did not fit,
 * which the next call counts again.  (size_t)-1 with errno EBADF for a
 * handle that is not open.
 */
ICVH_API size_t icvh_non_identical_count(icvh_t cd);

/* Reads or changes the behaviour bits; returns 0, or -1 with errno ENOTSUP
 * for an unknown request, EBADF for a bad handle, EINVAL for a null arg. */
ICVH_API int icvh_iconvctl(icvh_t cd, int request, void *arg);

/*
 * Converts a whole string in one call and resets.  Only ICVH_NUL_SKIP and
 * ICVH_ILLEGAL_REPLACE of `flags` count, with the bits of the target name's
 * "//TRANSLIT" and "//IGNORE", as for icvh_open.  Without ICVH_NUL_SKIP the
 * conversion ends in front of the first NUL.  On return *inlen and *outlen
 * hold the input bytes not consumed and the output bytes not used.  Returns
 * as icvh_iconv (input bytes converted non-identically); input that ends
 * inside a character is EINVAL (dropped with "//IGNORE", "?" with
 * ICVH_ILLEGAL_REPLACE).  It allocates nothing, except with those suffixes,
 * which open a conversion of their own (ENOMEM possible).
 */
ICVH_API size_t icvh_iconvstr(const char *tocode, const char *fromcode, const char *inarray,
                              size_t *inlen, char *outarray, size_t *outlen, int flags);

/* Ends a conversion.  Returns 0, or -1 with errno EBADF for a handle that
 * is not open (also for a second close of the same handle). */
ICVH_API int icvh_close(icvh_t cd);

/*
 * Calls `each` with the canonical names of every pair whose module file is
 * in the module directory and loads as a module (a file of that name that
 * does not is left out), in a fixed order, until it returns nonzero.
 * Returns the number of calls made.  When it finds none, icvh_error()
 * names the directory: "no conversion module in DIR", followed by the
 * system's reason when the directory cannot be opened.
 */
ICVH_API int icvh_list(int (*each)(const char *fromcode, const char *tocode, void *data), void *data);

/*
 * Sets the directory that module files are loaded from; NULL goes back to
 * the default: $ICVH_MODULE_DIR when set, else the installed module
 * directory.  Module files already loaded stay loaded.  Returns 0, or -1
 * with errno ENAMETOOLONG.
 */
ICVH_API int icvh_set_module_dir(const char *dir);

/*
 * Which encoding a text is in, from its first bytes: icvh_detect fills one
 * of these.  The caller sets `size` to sizeof(struct icvh_detection); later
 * versions of the library add fields at the end and fill only those that
 * fit in `size`.
 */
struct icvh_detection {
    size_t size;              /* set by the caller */
    const char *name;         /* canonical name, or NULL: not text in any of them */
    int confidence;           /* 0..100 */
    unsigned evidence;        /* ICVH_DETECT_MARK, _DESIGNATION, _BINARY */
    const char *runner_up;    /* the next best reading that gives another text, or NULL */
    int runner_up_confidence; /* 0..100 */
    size_t examined;          /* the bytes of the sample the answer rests on */
};
/* The size of the first version of the record, the least icvh_detect takes. */
#define ICVH_DETECTION_SIZE_1 (offsetof(struct icvh_detection, examined) + sizeof(size_t))

/* Bits of icvh_detection.evidence. */
#define ICVH_DETECT_MARK        0x1u /* a byte-order mark at the start */
#define ICVH_DETECT_DESIGNATION 0x2u /* ISO-2022-KR's designation ESC $ ) C */
#define ICVH_DETECT_BINARY      0x4u /* not text in any of the encodings (name NULL) */

/* Flags of icvh_detect. */
#define ICVH_DETECT_COMPLETE    0x1  /* the sample is the whole text: nothing in it is cut off */

/* Detection looks at no more than this many bytes of the sample. */
#define ICVH_DETECT_MAX ((size_t)64 * 1024)

/*
 * Names the encoding of the text whose first `len` bytes are at `buf`:
 * "ASCII", "UTF-8", "UTF-16" or "UTF-32" (with a byte-order mark, which
 * those names read), "UTF-16LE" or "UTF-16BE" (without one), "ISO-2022-KR",
 * "EUC-KR", "CP949" or "JOHAB"; or NULL with ICVH_DETECT_BINARY for data
 * that is text in none of them.  A character cut off at the end of the
 * sample is taken as the start of one, unless `flags` has
 * ICVH_DETECT_COMPLETE.  ASCII text is read alike as UTF-8, EUC-KR, CP949
 * and JOHAB.  Looks at most at the first ICVH_DETECT_MAX bytes, and
 * allocates nothing.  Returns 0, or -1 with errno EINVAL for a null or too
 * small record, a null buf with len > 0, or unknown flags.
 */
ICVH_API int icvh_detect(const void *buf, size_t len, int flags, struct icvh_detection *out);

/* Why the calling thread's last failed open or one-shot conversion failed,
 * or why its last icvh_list found nothing; "" when none has failed. */
ICVH_API const char *icvh_error(void);

#ifdef __cplusplus
}
#endif

#endif /* ISO2022KR_ICONV_ICVH_H */
