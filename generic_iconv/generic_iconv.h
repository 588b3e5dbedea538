/*
 * Public interface of the code-conversion module: the conversion state, the
 * encoding descriptor, the behaviour bits, the control requests and the
 * exported entry points.  Plain C; usable from C and C++.
 */
#ifndef GENERIC_ICONV_H
#define GENERIC_ICONV_H

#include <stddef.h>

#if defined(__GNUC__)
#define ICV_EXPORT __attribute__((visibility("default")))
#else
#define ICV_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Behaviour bits of conv_state.conv_flags. */
#define FLAG_NUL_SKIP          0x0001u
#define FLAG_ILLEGAL_REPLACE   0x0002u
#define FLAG_ILLEGAL_DROP      0x0100u
#define FLAG_ILLEGAL_TO_HEX    0x0200u
#define FLAG_ILLEGAL_FROM_HEX  0x0400u
#define FLAG_NON_ID_DROP       0x0800u
#define FLAG_NON_ID_TO_HEX     0x1000u
#define FLAG_NON_ID_FROM_HEX   0x2000u
#define FLAG_NON_ID_TRANSLIT   0x4000u

/* Groups of bits that switch on a stage together. */
#define FLAG_ILLEGAL_HANDLED   (FLAG_ILLEGAL_DROP | FLAG_ILLEGAL_REPLACE | FLAG_ILLEGAL_TO_HEX)
#define FLAG_FROM_HEX          (FLAG_ILLEGAL_FROM_HEX | FLAG_NON_ID_FROM_HEX)
#define FLAG_TO_HEX            (FLAG_ILLEGAL_TO_HEX | FLAG_NON_ID_TO_HEX)
#define FLAG_DROP              (FLAG_ILLEGAL_DROP | FLAG_NON_ID_DROP)

/* Flags word of _icv_iconvstr: only these two bits are kept. */
#define ICONVSTR_FLAG_MASK     (FLAG_NUL_SKIP | FLAG_ILLEGAL_REPLACE)

/* Control requests of _icv_iconvctl; arg points to an int. */
#define CTL_GET_FLAGS     1
#define CTL_GET_DROP      2
#define CTL_GET_TRANSLIT  3
#define CTL_SET_FLAGS     4
#define CTL_SET_DROP      5
#define CTL_SET_TRANSLIT  6
#define CTL_GET_INFO      7
/* *arg nonzero: the input of the calls that follow ends the text, so a tail
 * that is a character on its own (EUC-KR's filler A4 D4, which may start a
 * make-up sequence) is read as one instead of waiting for more input;
 * 0: more input may follow.  A reset call clears it. */
#define CTL_SET_INPUT_ENDS 8

/* The no-character value a reader returns for input that carried no character. */
#define ICV_NO_CHAR 0xFFFFFFFFu

/* Capacities of the state's fixed buffers. */
#define ICV_PENDING_MAX   6
#define ICV_RAW_BYTES_MAX 24
#define ICV_COMP_BUF_MAX  4

typedef struct conv_state conv_state;

/* One encoding: three small UCS-4 texts and the encoding's operations. */
typedef struct enc_desc {
    const unsigned *non_id_chars;      /* replacement text, UCS-4 values */
    size_t non_id_chars_len;           /* in bytes */
    const unsigned *non_id_prefix;     /* "NI--" */
    size_t non_id_prefix_len;
    const unsigned *illegal_prefix;    /* "IL--" */
    size_t illegal_prefix_len;
    int (*ascii_hex_to_int)(unsigned inc);
    int (*init_udata)(void **udata);
    void (*save_udata)(void *udata);
    void (*restore_udata)(void *udata);
    int (*read_char)(conv_state *st, const unsigned char *inbuf, size_t inbytesleft, unsigned *inc);
    int (*read_wchar)(conv_state *st, const unsigned char *inbuf, size_t inbytesleft, unsigned *inc);
    int (*output_char)(conv_state *st, unsigned inc, unsigned char *outbuf, size_t outbytesleft);
    int (*output_wchar)(conv_state *st, unsigned inc, unsigned char *outbuf, size_t outbytesleft);
    int (*reset_shift_state)(conv_state *st, unsigned char *outbuf, size_t outbytesleft);
    int (*inc_to_ucs4)(unsigned *ucs4, size_t *ucs4_len, unsigned inc);
    int (*ucs4_to_inc)(unsigned *inc, const unsigned *ucs4, size_t ucs4_len);
} enc_desc;

/* The transliteration library's "transliterate": see icv_translit.h. */
typedef int (*icv_translit_func)(unsigned *out, size_t *out_len, const unsigned *in, size_t in_len);

/* Direct source-inc to target-inc mapping; never set by this module. */
typedef int (*icv_inc_map_func)(unsigned *to_inc, unsigned from_inc);

/* One entry of a composition table; no table is ever installed by this module. */
typedef struct icv_comp_entry {
    unsigned from[ICV_COMP_BUF_MAX];
    size_t from_len;
    unsigned to;
} icv_comp_entry;

/* The state of one open conversion. */
struct conv_state {
    int _errno;
    unsigned conv_flags;
    size_t non_id_count;
    int from_wchar;
    int to_wchar;
    int ctl_info;
    const enc_desc *from_enc;
    const enc_desc *to_enc;
    int hex_restored;
    icv_translit_func translit_func;
    icv_inc_map_func inc_map_func;
    void *from_enc_udata;
    void *to_enc_udata;
    void *translit_handle;
    int via_iconvstr;
    int comp_direction;
    const icv_comp_entry *comp_table;
    size_t comp_len;
    unsigned comp_buf[ICV_COMP_BUF_MAX];
    size_t comp_buf_len;
    unsigned pending_incs[ICV_PENDING_MAX];
    size_t pending_count;
    unsigned char raw_bytes[ICV_RAW_BYTES_MAX];
    size_t raw_len;
    int input_ends;  /* 1: the call's input is the rest of the text */
};

/* Exported data.  A module file also exports the descriptors of its two
 * encodings (id_desc), each declared by its own encoding's header. */
ICV_EXPORT extern const int _lib_version;

/* Host entry points.  The handle is a conv_state; failure of an open is
 * the pointer with all bits set. */
ICV_EXPORT void *_icv_open(void);
ICV_EXPORT void *_icv_open_attr(int flags, void *reserved);
ICV_EXPORT size_t _icv_iconv(void *cd, const char **inbuf, size_t *inbytesleft,
                             char **outbuf, size_t *outbytesleft);
ICV_EXPORT void _icv_close(void *cd);
ICV_EXPORT int _icv_iconvctl(void *cd, int request, void *arg);
ICV_EXPORT size_t _icv_iconvstr(const char *inarray, size_t *inlen,
                                char *outarray, size_t *outlen, int flags);

/* Engine entry points. */
ICV_EXPORT int _generic_iconv_open(conv_state *st);
ICV_EXPORT size_t _generic_iconv(conv_state *st, const char **inbuf, size_t *inbytesleft,
                                 char **outbuf, size_t *outbytesleft);
ICV_EXPORT void _generic_iconv_close(conv_state *st);

#ifdef __cplusplus
}
#endif

#endif /* GENERIC_ICONV_H */
