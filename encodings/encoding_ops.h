// Each encoding's operations gathered as a type, for conversion paths that
// call them directly instead of through the descriptor.  Every member is the
// very function that the encoding's descriptor slot holds (a test checks it).
#pragma once

#include <cstdint>
#include <cstring>

#include "iso2022kr.h"
#include "ksx1001.h"
#include "ucs4.h"

struct iso2022kr_ops {
    static const enc_desc &desc() { return iso2022kr_desc; }
    static int init(void **udata) { return init_iso2022kr_udata(udata); }
    static void save(void *udata) { save_iso2022kr_udata(udata); }
    static void restore(void *udata) { restore_iso2022kr_udata(udata); }
    static int read(conv_state *st, const unsigned char *in, size_t left, unsigned *inc)
    {
        return read_iso2022kr_char(st, in, left, inc);
    }
    static int write(conv_state *st, unsigned inc, unsigned char *out, size_t left)
    {
        return output_iso2022kr_char(st, inc, out, left);
    }
    static int reset_shift(conv_state *st, unsigned char *out, size_t left)
    {
        return reset_iso2022kr_shift_state(st, out, left);
    }
    static int to_ucs4(unsigned *ucs4, size_t *len, unsigned inc) { return iso2022kr_inc_to_ucs4(ucs4, len, inc); }
    static int from_ucs4(unsigned *inc, const unsigned *ucs4, size_t len) { return ucs4_to_iso2022kr_inc(inc, ucs4, len); }
    static int hex_value(unsigned inc) { return ascii_hex_to_int(inc); }
};

// UCS-4 has no saved copy and no shift sequence.
struct ucs4be_ops {
    static const enc_desc &desc() { return ucs4be_desc; }
    static int init(void **udata) { return init_unicode_udata(udata); }
    static void save(void *) {}
    static void restore(void *) {}
    static int read(conv_state *st, const unsigned char *in, size_t left, unsigned *inc)
    {
        return read_ucs4_char(st, in, left, inc);
    }
    static int write(conv_state *st, unsigned inc, unsigned char *out, size_t left)
    {
        return output_ucs4_char(st, inc, out, left);
    }
    static int reset_shift(conv_state *, unsigned char *, size_t) { return 0; }
    static int to_ucs4(unsigned *ucs4, size_t *len, unsigned inc) { return dummy_inc_to_ucs4(ucs4, len, inc); }
    static int from_ucs4(unsigned *inc, const unsigned *ucs4, size_t len) { return dummy_ucs4_to_inc(inc, ucs4, len); }
    static int hex_value(unsigned inc) { return ascii_hex_to_int(inc); }
};

// Runs of plain characters from ISO-2022-KR to UCS-4BE, converted the way
// the character-by-character loop converts them but without its
// per-character bookkeeping.  Plain means: in single-byte mode a byte below
// 0x80 other than ESC, SO and SI (and other than NUL when a NUL ends the
// conversion); in double-byte mode a pair of graphic bytes with a mapping;
// and a single SO or SI together with the plain character after it, which
// the reader also takes in one read.  The run stops in front of anything
// else, and when fewer than 4 bytes of room are left; the loop then takes
// the next character the ordinary way.
struct iso2022kr_to_ucs4be_runs {
    static void run(conv_state *st, const unsigned char *&in, size_t &left, unsigned char *&out, size_t &room,
                    bool nul_ends)
    {
        using namespace iso2022kr_detail;
        auto *ust = static_cast<iso2022kr_udata *>(st->from_enc_udata);
        iso2022kr_states &cur = ust->curr_states;
        const unsigned char *p = in;
        const unsigned char *const end = in + left;
        unsigned char *o = out;
        unsigned char *const out_end = out + (room & ~static_cast<size_t>(3));
        const auto single = [nul_ends](unsigned char b) {
            return b < 0x80 && b != ESC && b != SO && b != SI && (b != 0 || !nul_ends);
        };
        // The UCS-4 value of the pair at q, or 0 when it is not a plain pair.
        const auto pair = [](const unsigned char *q) -> unsigned {
            if (!is_graphic(q[0]) || !is_graphic(q[1]))
                return 0;
            unsigned ucs4 = 0;
            size_t len;
            return iso2022kr_inc_to_ucs4(&ucs4, &len, static_cast<unsigned>(q[0]) << 8 | q[1]) > 0 ? ucs4 : 0;
        };
        unsigned state = cur._gstate;
        while (o != out_end && p != end) {
            if (state == G0) {
                while (single(*p)) {
                    store_be32(o, *p);
                    ++p;
                    o += 4;
                    if (o == out_end || p == end)
                        goto done;
                }
                const unsigned char b = *p;
                if (b == SO && end - p >= 3) {
                    const unsigned u = pair(p + 1);
                    if (u == 0)
                        break;
                    state = G2;
                    cur._gstate = G2;
                    cur._saved_gstate = G2;
                    cur._shift = 1;
                    store_be32(o, u);
                    p += 3;
                } else if (b == SI && end - p >= 2 && single(p[1])) {
                    cur._shift = 0;
                    store_be32(o, p[1]);
                    p += 2;
                } else {
                    break;
                }
            } else if (state == G2) {
                if (end - p < 2)
                    break;
                const unsigned char b = *p;
                if (b == SI) {
                    if (!single(p[1]))
                        break;
                    state = G0;
                    cur._gstate = G0;
                    cur._saved_gstate = G0;
                    cur._shift = 0;
                    store_be32(o, p[1]);
                    p += 2;
                } else if (b == SO) {
                    if (end - p < 3)
                        break;
                    const unsigned u = pair(p + 1);
                    if (u == 0)
                        break;
                    cur._shift = 1;
                    store_be32(o, u);
                    p += 3;
                } else {
                    const unsigned u = pair(p);
                    if (u == 0)
                        break;
                    store_be32(o, u);
                    p += 2;
                }
            } else {
                break;
            }
            o += 4;
        }
    done:
        if (o == out)
            return;
        auto *target = static_cast<unicode_udata *>(st->to_enc_udata);
        if (target->word.endian_assigned == 0)
            assign_endianness(&target->word);
        st->raw_len = 0;
        left -= static_cast<size_t>(p - in);
        in = p;
        room -= static_cast<size_t>(o - out);
        out = o;
    }

private:
    static void store_be32(unsigned char *o, unsigned v)
    {
        const std::uint32_t be = __builtin_bswap32(v);
        std::memcpy(o, &be, 4);
    }
};

// Runs of plain characters from UCS-4BE to ISO-2022-KR, written the way the
// character-by-character loop writes them but without its per-character
// bookkeeping.  Plain means a value below 0x80 (other than NUL when a NUL
// ends the conversion), or a value with a KS X 1001 code once the
// designation has been written; each is written with the SO or SI in front
// of it that its mode needs, and only when all of its bytes fit.  The run
// stops in front of anything else: the loop takes it the ordinary way.
struct ucs4be_to_iso2022kr_runs {
    static void run(conv_state *st, const unsigned char *&in, size_t &left, unsigned char *&out, size_t &room,
                    bool nul_ends)
    {
        using namespace iso2022kr_detail;
        auto *ust = static_cast<iso2022kr_udata *>(st->to_enc_udata);
        iso2022kr_states state = ust->curr_states;
        iso2022kr_states before_last = state;
        const unsigned char *p = in;
        const unsigned char *const end = in + (left & ~static_cast<size_t>(3));
        unsigned char *o = out;
        unsigned char *const out_end = out + room;
        while (p != end) {
            const unsigned u = mb_to_inc(p, 4);
            if (u < 0x80) {
                if (u == 0 && nul_ends)
                    break;
                if (state._shift == 0) {
                    if (o == out_end)
                        break;
                    before_last = state;
                    *o++ = static_cast<unsigned char>(u);
                } else {
                    if (out_end - o < 2)
                        break;
                    before_last = state;
                    o[0] = SI;
                    o[1] = static_cast<unsigned char>(u);
                    o += 2;
                    state._shift = 0;
                }
            } else {
                unsigned inc;
                if (state._designated == 0 || ucs4_to_iso2022kr_inc(&inc, &u, 4) <= 0)
                    break;
                const size_t need = state._shift == 1 ? 2 : 3;
                if (static_cast<size_t>(out_end - o) < need)
                    break;
                before_last = state;
                if (need == 3)
                    *o++ = SO;
                o[0] = static_cast<unsigned char>(inc >> 8);
                o[1] = static_cast<unsigned char>(inc);
                o += 2;
                state._shift = 1;
            }
            p += 4;
        }
        if (p == in)
            return;
        // What the loop leaves: the writer's state after the last character,
        // its saved copy from before it, and the reader's byte order assigned.
        ust->curr_states = state;
        ust->saved_states = before_last;
        auto *source = static_cast<unicode_udata *>(st->from_enc_udata);
        if (source->word.endian_assigned == 0)
            set_endianness(&source->word, in);
        st->raw_len = 0;
        left -= static_cast<size_t>(p - in);
        in = p;
        room -= static_cast<size_t>(o - out);
        out = o;
    }
};
