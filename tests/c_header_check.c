/*
 * The public header compiled as C11.  Building this file is the first half of
 * the check; running it checks the layout that hosts written in C rely on:
 * the order, types and extent of the conv_state fields and enc_desc slots,
 * the behaviour bits and the control request numbers.
 */
#include <stddef.h>
#include <stdio.h>

#include "generic_iconv.h"

/* Yields 1 or 0 at compile time from the type of expr, which is never evaluated. The operand loses
   its top-level qualifiers and an array turns into a pointer, so an array of unsigned matches
   unsigned *; the element count has to be checked separately. */
#define TYPE_IS(expr, type) _Generic((expr), type: 1, default: 0)

/* One row of a layout table. type_ok carries the compile-time answer of TYPE_IS to run time, so a
   wrong type is reported by member name instead of stopping the build. */
struct member {
    const char *name;
    size_t offset;
    size_t size;
    int type_ok;
};

/* Counts every mismatch. The checks carry on after one, so a single run lists them all, and main
   derives the exit status from this count. */
static int failures = 0;

static void fail(const char *what, const char *detail)
{
    fprintf(stderr, "c_header_check: %s: %s\n", what, detail);
    ++failures;
}

/* Members must follow one another in the listed order without overlap, and
 * the record must end with the last one (nothing added behind it). */
static void check_layout(const char *record, const struct member *m, size_t n, size_t record_size)
{
    /* Offsets only have to be at or beyond the end of the previous member. A gap passes because
       alignment padding creates them: with 4-byte int and 8-byte pointers, an int ending at 28 is
       followed by a pointer at 32. */
    for (size_t i = 0; i < n; ++i) {
        if (!m[i].type_ok)
            fail(record, m[i].name);
        if (i > 0 && m[i].offset < m[i - 1].offset + m[i - 1].size) {
            char msg[160];
            snprintf(msg, sizeof msg, "%s (offset %zu) is not after %s (offset %zu, size %zu)", m[i].name,
                     m[i].offset, m[i - 1].name, m[i - 1].offset, m[i - 1].size);
            fail(record, msg);
        }
    }
    /* Needs n of at least 1, since the last row is read without a test. */
    size_t end = m[n - 1].offset + m[n - 1].size;
    size_t align = sizeof(void *);
    /* Rounds the end up to a multiple of the pointer size, the tail padding a record holding
       pointers gets. With 8-byte pointers, a last member ending at 212 gives (212 + 7) / 8 * 8 =
       216; any other record size fails. */
    if (record_size != (end + align - 1) / align * align) {
        char msg[120];
        snprintf(msg, sizeof msg, "size %zu, but the last member %s ends at %zu", record_size, m[n - 1].name, end);
        fail(record, msg);
    }
}

/* Takes both the type and a variable of it, because offsetof wants the type while sizeof and
   TYPE_IS want an expression. For an array member the size covers the whole array, so the next
   member must start behind its last element. */
#define MEMBER(rec, var, field, type) \
    {#field, offsetof(rec, field), sizeof(var.field), TYPE_IS(var.field, type)}

/* The char and wchar slots of a descriptor share these signatures, so one typedef serves both rows
   of each kind. */
typedef int (*read_fn)(conv_state *, const unsigned char *, size_t, unsigned *);
typedef int (*write_fn)(conv_state *, unsigned, unsigned char *, size_t);

/* The rows must stand in the order the record declares its fields; a field moved, retyped or
   appended there needs the same change here. */
static void check_conv_state(void)
{
    /* Serves only as an operand for sizeof and TYPE_IS; its values are not read. */
    conv_state s = {0};
    const struct member m[] = {
        MEMBER(conv_state, s, _errno, int),
        MEMBER(conv_state, s, conv_flags, unsigned),
        MEMBER(conv_state, s, non_id_count, size_t),
        MEMBER(conv_state, s, from_wchar, int),
        MEMBER(conv_state, s, to_wchar, int),
        MEMBER(conv_state, s, ctl_info, int),
        MEMBER(conv_state, s, from_enc, const enc_desc *),
        MEMBER(conv_state, s, to_enc, const enc_desc *),
        MEMBER(conv_state, s, hex_restored, int),
        MEMBER(conv_state, s, translit_func, icv_translit_func),
        MEMBER(conv_state, s, inc_map_func, icv_inc_map_func),
        MEMBER(conv_state, s, from_enc_udata, void *),
        MEMBER(conv_state, s, to_enc_udata, void *),
        MEMBER(conv_state, s, translit_handle, void *),
        MEMBER(conv_state, s, via_iconvstr, int),
        MEMBER(conv_state, s, comp_direction, int),
        MEMBER(conv_state, s, comp_table, const icv_comp_entry *),
        MEMBER(conv_state, s, comp_len, size_t),
        MEMBER(conv_state, s, comp_buf, unsigned *),
        MEMBER(conv_state, s, comp_buf_len, size_t),
        MEMBER(conv_state, s, pending_incs, unsigned *),
        MEMBER(conv_state, s, pending_count, size_t),
        MEMBER(conv_state, s, raw_bytes, unsigned char *),
        MEMBER(conv_state, s, raw_len, size_t),
        MEMBER(conv_state, s, input_ends, int),
    };
    check_layout("conv_state", m, sizeof m / sizeof m[0], sizeof(conv_state));
    if (sizeof s.conv_flags != 4)
        fail("conv_state", "conv_flags is not 32 bits");
    /* Completes the pointer-typed rows above: 4 and 6 four-byte elements and 24 single bytes. A
       real pointer in place of one of these arrays would pass TYPE_IS but fail here, being 8 bytes
       at most on usual hosts against 16, 24 and 24. */
    if (sizeof s.comp_buf != 4 * 4 || sizeof s.pending_incs != 6 * 4 || sizeof s.raw_bytes != 24)
        fail("conv_state", "comp_buf, pending_incs or raw_bytes has the wrong number of elements");
}

/* Works as check_conv_state does, for the table of data and function pointers that describes an
   encoding. The function slots are compared by their full signature, parameters and result. */
static void check_enc_desc(void)
{
    enc_desc d = {0};
    const struct member m[] = {
        MEMBER(enc_desc, d, non_id_chars, const unsigned *),
        MEMBER(enc_desc, d, non_id_chars_len, size_t),
        MEMBER(enc_desc, d, non_id_prefix, const unsigned *),
        MEMBER(enc_desc, d, non_id_prefix_len, size_t),
        MEMBER(enc_desc, d, illegal_prefix, const unsigned *),
        MEMBER(enc_desc, d, illegal_prefix_len, size_t),
        MEMBER(enc_desc, d, ascii_hex_to_int, int (*)(unsigned)),
        MEMBER(enc_desc, d, init_udata, int (*)(void **)),
        MEMBER(enc_desc, d, save_udata, void (*)(void *)),
        MEMBER(enc_desc, d, restore_udata, void (*)(void *)),
        MEMBER(enc_desc, d, read_char, read_fn),
        MEMBER(enc_desc, d, read_wchar, read_fn),
        MEMBER(enc_desc, d, output_char, write_fn),
        MEMBER(enc_desc, d, output_wchar, write_fn),
        MEMBER(enc_desc, d, reset_shift_state, int (*)(conv_state *, unsigned char *, size_t)),
        MEMBER(enc_desc, d, inc_to_ucs4, int (*)(unsigned *, size_t *, unsigned)),
        MEMBER(enc_desc, d, ucs4_to_inc, int (*)(unsigned *, const unsigned *, size_t)),
    };
    /* Counts the rows of this table, not the slots of the record, so a row lost in editing stops
       the build. A slot appended to the record itself shows up in the size test of check_layout. */
    _Static_assert(sizeof m / sizeof m[0] == 17, "enc_desc has 17 slots");
    check_layout("enc_desc", m, sizeof m / sizeof m[0], sizeof(enc_desc));
}

struct constant {
    const char *name;
    unsigned long value;
    unsigned long expected;
};

/* The # operator takes the name unexpanded, so a failure prints the macro's name, while the cast
   sees its value. unsigned long has at least 32 bits, enough for 0xFFFFFFFF. */
#define CONSTANT(name, expected) {#name, (unsigned long)(name), expected}

static void check_constants(void)
{
    /* The combined masks are pinned as numbers too, so they must stay the union of their bits:
       FLAG_DROP is 0x0100 | 0x0800 = 0x0900, FLAG_FROM_HEX 0x0400 | 0x2000 = 0x2400, FLAG_TO_HEX
       0x0200 | 0x1000 = 0x1200. */
    const struct constant c[] = {
        CONSTANT(FLAG_NUL_SKIP, 0x0001),         CONSTANT(FLAG_ILLEGAL_REPLACE, 0x0002),
        CONSTANT(FLAG_ILLEGAL_DROP, 0x0100),     CONSTANT(FLAG_ILLEGAL_TO_HEX, 0x0200),
        CONSTANT(FLAG_ILLEGAL_FROM_HEX, 0x0400), CONSTANT(FLAG_NON_ID_DROP, 0x0800),
        CONSTANT(FLAG_NON_ID_TO_HEX, 0x1000),    CONSTANT(FLAG_NON_ID_FROM_HEX, 0x2000),
        CONSTANT(FLAG_NON_ID_TRANSLIT, 0x4000),  CONSTANT(FLAG_DROP, 0x0900),
        CONSTANT(FLAG_FROM_HEX, 0x2400),         CONSTANT(FLAG_TO_HEX, 0x1200),
        CONSTANT(ICONVSTR_FLAG_MASK, 0x0003),    CONSTANT(CTL_GET_FLAGS, 1),
        CONSTANT(CTL_GET_DROP, 2),               CONSTANT(CTL_GET_TRANSLIT, 3),
        CONSTANT(CTL_SET_FLAGS, 4),              CONSTANT(CTL_SET_DROP, 5),
        CONSTANT(CTL_SET_TRANSLIT, 6),           CONSTANT(CTL_GET_INFO, 7),
        CONSTANT(ICV_NO_CHAR, 0xFFFFFFFFul),
    };
    for (size_t i = 0; i < sizeof c / sizeof c[0]; ++i) {
        if (c[i].value != c[i].expected) {
            char msg[80];
            snprintf(msg, sizeof msg, "is 0x%lx, expected 0x%lx", c[i].value, c[i].expected);
            fail(c[i].name, msg);
        }
    }
}

/* The entry points have the C signatures a host calls them with. */
static void check_entry_points(void)
{
    /* Only the types of these addresses are examined; no entry point is called. Behind a pointer
       const still counts, so _lib_version has to be declared const int. All declarations share one
       message, which does not tell which of them differs. */
    if (!TYPE_IS(&_icv_open, void *(*)(void)) || !TYPE_IS(&_icv_open_attr, void *(*)(int, void *)) ||
        !TYPE_IS(&_icv_iconv, size_t (*)(void *, const char **, size_t *, char **, size_t *)) ||
        !TYPE_IS(&_icv_close, void (*)(void *)) || !TYPE_IS(&_icv_iconvctl, int (*)(void *, int, void *)) ||
        !TYPE_IS(&_icv_iconvstr, size_t (*)(const char *, size_t *, char *, size_t *, int)) ||
        !TYPE_IS(&_generic_iconv_open, int (*)(conv_state *)) ||
        !TYPE_IS(&_generic_iconv, size_t (*)(conv_state *, const char **, size_t *, char **, size_t *)) ||
        !TYPE_IS(&_generic_iconv_close, void (*)(conv_state *)) || !TYPE_IS(&_lib_version, const int *))
        fail("entry points", "a declaration does not have its documented type");
}

int main(void)
{
    check_conv_state();
    check_enc_desc();
    check_constants();
    check_entry_points();
    /* Tested after all four checks have run, so the total covers each of them; the nonzero exit
       status is what tells a build or test runner of the failure. */
    if (failures != 0) {
        fprintf(stderr, "c_header_check: %d failure(s)\n", failures);
        return 1;
    }
    printf("c_header_check: conv_state, enc_desc, flags and requests as documented\n");
    return 0;
}
