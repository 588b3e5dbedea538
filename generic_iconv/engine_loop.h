// The conversion loop, written once as a template over how it reaches the
// encodings.  `descriptor_access` (generic_iconv.cpp) goes through the
// descriptors' function pointers and serves any pair; a pair known at
// compile time can supply an access class with direct calls to the same
// operations and get the very same loop, inlined.
//
// An access class provides, as static members taking the state first:
//   src_save, src_restore, read, src_to_ucs4, src_hex_value,
//   src_non_id_prefix, src_illegal_prefix,
//   dst_save, dst_restore, write, dst_from_ucs4, dst_non_id_chars,
//   dst_non_id_chars_len, dst_reset_shift, src_init, dst_init, same_encoding,
// and `has_runs` with `runs`: a pair-specific step that converts a stretch
// of plain characters exactly as the loop would, used only while no bit
// needs to see every character.
#pragma once

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>

#include "generic_iconv.h"
#include "icv_platform.h"
#include "icv_texts.h"
#include "icv_translit.h"

namespace icv {

inline constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

inline constexpr std::size_t INC_BUF_MAX = 128;   // target incs of one character
inline constexpr std::size_t UCS4_BUF_MAX = 8;    // UCS-4 values of one source character
inline constexpr std::size_t HEX_ENTRIES_PER_BYTE = 6;
// The most raw bytes a hexadecimal replacement shows: what the inc buffer holds.
inline constexpr std::size_t HEX_BYTES_MAX = INC_BUF_MAX / HEX_ENTRIES_PER_BYTE;  // 21
inline constexpr std::size_t HEX_STRING_LEN = 6;  // "IL--" and two digits
// The most bytes a stage of incs can take: no writer writes more than 8 for
// one inc (EUC-KR's make-up sequences; ISO-2022-KR's designation, SO and a
// pair are 7).
inline constexpr std::size_t STAGE_BYTES = INC_BUF_MAX * 8;

// Conjoining Hangul jamo, as decomposed text holds them: an initial, a
// medial and an optional final make the syllable
// U+AC00 + (initial * 21 + medial) * 28 + final.
inline constexpr unsigned JAMO_INITIAL_FIRST = 0x1100, JAMO_INITIALS = 19;
inline constexpr unsigned JAMO_MEDIAL_FIRST = 0x1161, JAMO_MEDIALS = 21;
inline constexpr unsigned JAMO_FINAL_FIRST = 0x11A8, JAMO_FINALS = 27;
inline constexpr unsigned HANGUL_SYLLABLE_FIRST = 0xAC00;

inline bool is_jamo_initial(unsigned u) { return u - JAMO_INITIAL_FIRST < JAMO_INITIALS; }
inline bool is_jamo_medial(unsigned u) { return u - JAMO_MEDIAL_FIRST < JAMO_MEDIALS; }
inline bool is_jamo_final(unsigned u) { return u - JAMO_FINAL_FIRST < JAMO_FINALS; }

inline unsigned compose_syllable(unsigned initial, unsigned medial, unsigned final_index)
{
    return HANGUL_SYLLABLE_FIRST +
           ((initial - JAMO_INITIAL_FIRST) * JAMO_MEDIALS + (medial - JAMO_MEDIAL_FIRST)) * (JAMO_FINALS + 1) +
           final_index;
}

// Whether jamo the target lacks are composed: transliteration is asked for
// and no bit that writes each character on its own wins over it.
inline bool composes_jamo(unsigned flags)
{
    return (flags & FLAG_NON_ID_TRANSLIT) && !(flags & (FLAG_NON_ID_DROP | FLAG_NON_ID_TO_HEX));
}

// Copy of the raw-input capture, taken at the head of a character so that a
// character which is not committed leaves the capture as it found it.  It
// holds all that the capture can, so putting it back never shortens it.
struct raw_capture_snapshot {
    std::size_t len = 0;
    unsigned char bytes[sizeof conv_state::raw_bytes];

    void take(const conv_state *st)
    {
        len = st->raw_len < sizeof bytes ? st->raw_len : sizeof bytes;
        std::memcpy(bytes, st->raw_bytes, len);
    }
    void put_back(conv_state *st) const
    {
        std::memcpy(st->raw_bytes, bytes, len);
        st->raw_len = len;
    }
};

template <class A>
class engine_call {
public:
    engine_call(conv_state *st, const unsigned char **inbuf, std::size_t *inleft,
                unsigned char **outbuf, std::size_t *outleft)
        : st_(st), inbuf_(inbuf), inleft_(inleft), outbuf_(outbuf), outleft_(outleft)
    {}

    std::size_t convert();
    std::size_t reset();

private:
    enum class stage_end { handed_back, restored, call_done, call_failed };

    // Writes n target incs, all or nothing.  On failure the writer has set
    // _errno to E2BIG and the output position and target state are as before.
    // A writer writes one inc all or nothing; several (a hexadecimal string,
    // a replacement) are written to a buffer of the call's own first, so that
    // a stage that does not fit leaves the room after the output untouched.
    bool output_stage(const unsigned *incs, std::size_t n)
    {
        if (n == 0)
            return true;
        A::dst_save(st_);
        if (n == 1) {
            const int r = A::write(st_, incs[0], *outbuf_, *outleft_);
            if (r <= 0) {
                A::dst_restore(st_);
                return false;
            }
            *outbuf_ += r;
            *outleft_ -= static_cast<std::size_t>(r);
            return true;
        }
        unsigned char staged[STAGE_BYTES];
        unsigned char *o = staged;
        std::size_t left = *outleft_ < sizeof staged ? *outleft_ : sizeof staged;
        for (std::size_t i = 0; i < n; ++i) {
            const int r = A::write(st_, incs[i], o, left);
            if (r <= 0) {
                A::dst_restore(st_);
                return false;
            }
            o += r;
            left -= static_cast<std::size_t>(r);
        }
        const std::size_t len = static_cast<std::size_t>(o - staged);
        std::memcpy(*outbuf_, staged, len);
        *outbuf_ += len;
        *outleft_ -= len;
        return true;
    }

    unsigned target_inc_of_ascii(unsigned c)
    {
        unsigned inc = 0;
        const int len = A::dst_from_ucs4(st_, &inc, &c, sizeof c);
        ICV_ASSERT(len == sizeof(unsigned));
        return inc;
    }

    // Fills incs_ with the prefix and two hex digits for every byte shown.
    void replace_with_hex_string(const unsigned *prefix, const unsigned char *bytes, std::size_t count)
    {
        if (count > HEX_BYTES_MAX)
            count = HEX_BYTES_MAX;
        unsigned prefix_incs[4];
        for (int i = 0; i < 4; ++i)
            prefix_incs[i] = target_inc_of_ascii(prefix[i]);
        unsigned *out = incs_;
        for (std::size_t i = 0; i < count; ++i) {
            std::memcpy(out, prefix_incs, sizeof prefix_incs);
            out[4] = target_inc_of_ascii(static_cast<unsigned char>(HEX_DIGITS[bytes[i] >> 4]));
            out[5] = target_inc_of_ascii(static_cast<unsigned char>(HEX_DIGITS[bytes[i] & 0xF]));
            out += HEX_ENTRIES_PER_BYTE;
        }
        incs_count_ = count * HEX_ENTRIES_PER_BYTE;
    }

    void hex_of_character(const unsigned *prefix, const unsigned char *in, std::size_t consumed)
    {
        if (st_->raw_len != 0)
            replace_with_hex_string(prefix, st_->raw_bytes, st_->raw_len);
        else
            replace_with_hex_string(prefix, in, consumed);
    }

    // Fills incs_ with the target's replacement text in the target's own
    // codes, which need not be its code points.  A value the target cannot
    // map is left out rather than written as a code it never gave.
    void replacement_text()
    {
        const unsigned *chars = A::dst_non_id_chars(st_);
        const std::size_t count = A::dst_non_id_chars_len(st_) / 4;
        std::size_t n = 0;
        for (std::size_t i = 0; i < count && n < INC_BUF_MAX; ++i) {
            const int len = A::dst_from_ucs4(st_, &incs_[n], &chars[i], 4);
            if (len > 0)
                n += static_cast<std::size_t>(len) / 4;
        }
        incs_count_ = n;
    }

    // Bad input: fills incs_ and clears _errno when a bit says what to do.
    bool handle_illegal(unsigned flags, const unsigned char *in, std::size_t consumed)
    {
        if (flags & FLAG_ILLEGAL_DROP) {
            incs_count_ = 0;
        } else if (flags & FLAG_ILLEGAL_REPLACE) {
            replacement_text();
        } else if (flags & FLAG_ILLEGAL_TO_HEX) {
            hex_of_character(ILLEGAL_PREFIX, in, consumed);
        } else {
            return false;
        }
        st_->_errno = 0;
        return true;
    }

    // Asks the library, telling it the room of the proposal area; false for
    // a decline or an answer the engine does not take: one longer than the
    // room, or ragged.  The area holds as many values as the inc buffer can
    // take for one character.
    bool ask_library(const unsigned *in, std::size_t in_len, unsigned *proposal, std::size_t &proposal_len)
    {
        static_assert(ICV_TRANSLIT_MAX_VALUES <= INC_BUF_MAX, "every proposed value fits the inc buffer");
        proposal_len = ICV_TRANSLIT_MAX_VALUES * sizeof(unsigned);
        if (st_->translit_func(proposal, &proposal_len, in, in_len) == 0)
            return false;
        return proposal_len <= ICV_TRANSLIT_MAX_VALUES * sizeof(unsigned) && proposal_len % 4 == 0;
    }

    // Appends the target incs of a proposal to incs_ from entry n.  A value
    // the target lacks is offered to the library in its turn, one step only
    // (₩ to the fullwidth ￦, and where the target lacks that too, to W):
    // the library's rows form chains, and one step bounds what a row that
    // leads back can cost.
    bool proposal_to_incs(const unsigned *values, std::size_t len, std::size_t &n, bool follow)
    {
        const unsigned *cur = values;
        std::size_t left = len;
        while (left > 0) {
            if (n >= INC_BUF_MAX)
                return false;
            const int r = A::dst_from_ucs4(st_, &incs_[n], cur, left);
            if (r > 0 && static_cast<std::size_t>(r) <= left) {
                cur += static_cast<std::size_t>(r) / 4;
                left -= static_cast<std::size_t>(r);
                ++n;
                continue;
            }
            unsigned next[ICV_TRANSLIT_MAX_VALUES];
            std::size_t next_len = 0;
            if (!follow || !ask_library(cur, sizeof(unsigned), next, next_len) ||
                !proposal_to_incs(next, next_len, n, false))
                return false;
            ++cur;
            left -= sizeof(unsigned);
        }
        return true;
    }

    bool transliterate(const unsigned *ucs4, std::size_t ucs4_len)
    {
        unsigned proposal[ICV_TRANSLIT_MAX_VALUES];
        std::size_t proposal_len = 0;
        if (!ask_library(ucs4, ucs4_len, proposal, proposal_len))
            return false;
        std::size_t n = 0;
        if (!proposal_to_incs(proposal, proposal_len, n, true))
            return false;
        incs_count_ = n;
        return true;
    }

    // Fills incs_ with one character as transliteration writes it: itself
    // where the target has it, else the library's proposal, else the
    // replacement text.  For the jamo that composition held.
    void transliterated_character(unsigned u)
    {
        const int len = A::dst_from_ucs4(st_, incs_, &u, sizeof u);
        if (len > 0)
            incs_count_ = static_cast<std::size_t>(len) / 4;
        else if (st_->translit_func == nullptr || !transliterate(&u, sizeof u))
            replacement_text();
    }

    // Writes the jamo held for composition as the syllable they make (an
    // initial alone as itself), all or nothing.
    bool write_held_jamo()
    {
        const unsigned *held = st_->comp_buf;
        transliterated_character(st_->comp_buf_len == 2 ? compose_syllable(held[0], held[1], 0) : held[0]);
        return output_stage(incs_, incs_count_);
    }

    // A character the target cannot represent; never an error by itself.
    void handle_non_identical(unsigned flags, const unsigned char *in, std::size_t consumed)
    {
        st_->non_id_count += consumed;
        if (flags & FLAG_NON_ID_DROP) {
            incs_count_ = 0;
            return;
        }
        if (flags & FLAG_NON_ID_TO_HEX) {
            hex_of_character(NON_ID_PREFIX, in, consumed);
            return;
        }
        if ((flags & FLAG_NON_ID_TRANSLIT) && st_->translit_func != nullptr && ucs4_len_ != 0 &&
            transliterate(ucs4_, ucs4_len_))
            return;
        replacement_text();
    }

    // Converts held source characters to target incs and writes them, all or
    // nothing.  Held characters are prefix letters, '-' and hex digits.
    bool flush_held(std::size_t count)
    {
        unsigned buf[INC_BUF_MAX];
        std::size_t n = 0;
        if (A::same_encoding(st_)) {
            std::memcpy(buf, st_->pending_incs, count * sizeof(unsigned));
            n = count;
        } else {
            n = incs_to_incs(st_->pending_incs, count, buf);
        }
        return output_stage(buf, n);
    }

    std::size_t incs_to_incs(const unsigned *src, std::size_t count, unsigned *out)
    {
        std::size_t n = 0;
        for (std::size_t i = 0; i < count; ++i) {
            unsigned ucs4[UCS4_BUF_MAX];
            std::size_t ucs4_len = 0;
            int ret_len = A::src_to_ucs4(st_, ucs4, &ucs4_len, src[i]);
            ICV_ASSERT(ret_len > 0);
            ret_len = A::dst_from_ucs4(st_, out + n, ucs4, ucs4_len);
            ICV_ASSERT(ret_len > 0);
            n += static_cast<std::size_t>(ret_len) / 4;
        }
        return n;
    }

    // The prefix that a string starting with `first` would carry, or null.
    const unsigned *prefix_for(unsigned flags, unsigned first) const
    {
        const unsigned *prefix = nullptr;
        if (flags & FLAG_NON_ID_FROM_HEX) {
            const unsigned *p = A::src_non_id_prefix(st_);
            if (first == p[0])
                prefix = p;
        }
        if (flags & FLAG_ILLEGAL_FROM_HEX) {
            const unsigned *p = A::src_illegal_prefix(st_);
            if (first == p[0])
                prefix = p;
        }
        return prefix;
    }

    bool fits_at(const unsigned *prefix, std::size_t pos, unsigned c) const
    {
        return pos < 4 ? c == prefix[pos] : A::src_hex_value(st_, c) != -1;
    }

    // Whether chars[0..n) could still begin a hexadecimal string.
    bool possible_start(unsigned flags, const unsigned *chars, std::size_t n) const
    {
        if (n == 0)
            return true;
        const unsigned *prefix = prefix_for(flags, chars[0]);
        if (prefix == nullptr)
            return false;
        for (std::size_t i = 0; i < n; ++i)
            if (!fits_at(prefix, i, chars[i]))
                return false;
        return true;
    }

    // A reader reports the bytes it consumed as an int, and reads designation
    // and shift bytes for as long as they last: it is never shown more than
    // an int can count.
    static std::size_t read_window(std::size_t left)
    {
        return left < static_cast<std::size_t>(INT_MAX) ? left : static_cast<std::size_t>(INT_MAX);
    }

    unsigned char toDecml(unsigned c0, unsigned c1) const
    {
        const int i0 = A::src_hex_value(st_, c0);
        const int i1 = A::src_hex_value(st_, c1);
        ICV_ASSERT(i0 != -1 && i1 != -1);
        return static_cast<unsigned char>(i0 * 16 + i1);
    }

    // A restored byte goes to the output as it is, whatever the target,
    // after the target's return to its initial shift state (SI for
    // ISO-2022-KR), so that the byte is not read as part of a shifted
    // character; the target shifts again for the characters after it.  All
    // or nothing: without room, E2BIG and the target state as before.
    bool write_restored_byte(unsigned char byte)
    {
        unsigned char shift[16];
        A::dst_save(st_);
        const int r = A::dst_reset_shift(st_, shift, sizeof shift);
        const std::size_t len = r > 0 ? static_cast<std::size_t>(r) : 0;
        if (st_->_errno != 0 || len + 1 > *outleft_) {
            A::dst_restore(st_);
            st_->_errno = E2BIG;
            return false;
        }
        std::memcpy(*outbuf_, shift, len);
        (*outbuf_)[len] = byte;
        *outbuf_ += len + 1;
        *outleft_ -= len + 1;
        return true;
    }

    stage_end restoring_stage(unsigned flags, raw_capture_snapshot &raw, bool capture);
    stage_end composition_stage(unsigned flags, raw_capture_snapshot &raw, bool capture);
    void commit_no_char_pieces(const unsigned char *span_end, raw_capture_snapshot &raw, bool capture);

    conv_state *st_;
    const unsigned char **inbuf_;
    std::size_t *inleft_;
    unsigned char **outbuf_;
    std::size_t *outleft_;
    unsigned incs_[INC_BUF_MAX];
    std::size_t incs_count_ = 0;
    unsigned ucs4_[UCS4_BUF_MAX];
    std::size_t ucs4_len_ = 0;
};

// Looks for "IL--"/"NI--" and two hex digits at the input position.  Every
// character that fits is taken into the held list at once and its input
// committed, so held characters are the only look-ahead state and a string
// cut by the end of a buffer continues with the next call exactly as it would
// have in one call.  On return the source state and the raw capture agree
// with the committed input, except after call_failed with EINVAL, where the
// exit puts them back.
template <class A>
typename engine_call<A>::stage_end engine_call<A>::restoring_stage(unsigned flags, raw_capture_snapshot &raw,
                                                                  bool capture)
{
    for (;;) {
        std::size_t n = st_->pending_count;
        const unsigned *prefix = n != 0 ? prefix_for(flags, st_->pending_incs[0]) : nullptr;
        for (;;) {
            const unsigned char *const pos = *inbuf_;
            const std::size_t rem = *inleft_;
            unsigned c = ICV_NO_CHAR;
            const int k = A::read(st_, pos, read_window(rem), &c);
            if (st_->_errno == 0 && k > 0) {
                if (c == ICV_NO_CHAR) {
                    // Input that carries no character (shift bytes that end
                    // the input, a byte-order mark) does not break a string:
                    // one call would have read on past it.
                    if (n != 0) {
                        *inbuf_ = pos + k;
                        *inleft_ = rem - static_cast<std::size_t>(k);
                        if (*inleft_ == 0)
                            return stage_end::call_done;
                        if (capture)
                            raw.take(st_);
                        A::src_save(st_);
                        continue;
                    }
                } else {
                    if (n == 0)
                        prefix = prefix_for(flags, c);
                    if (prefix != nullptr && fits_at(prefix, n, c)) {
                        // The last character of a string is taken only with
                        // the byte written; without room it stays unread.
                        if (n + 1 == HEX_STRING_LEN && !write_restored_byte(toDecml(st_->pending_incs[4], c)))
                            return stage_end::call_failed;
                        st_->pending_incs[n++] = c;
                        st_->pending_count = n;
                        *inbuf_ = pos + k;
                        *inleft_ = rem - static_cast<std::size_t>(k);
                        st_->raw_len = 0;
                        if (capture)
                            raw.take(st_);
                        A::src_save(st_);
                        if (n == HEX_STRING_LEN) {
                            st_->hex_restored = 1;
                            st_->pending_count = 0;
                            return stage_end::restored;
                        }
                        if (*inleft_ == 0)
                            return stage_end::call_done;  // the next call goes on matching
                        continue;
                    }
                }
            } else if (st_->_errno == EINVAL && n != 0 && !st_->via_iconvstr) {
                // Input ends inside a sequence: keep what is held, and let the
                // caller bring the rest.
                return stage_end::call_failed;
            }
            // Refused: give back what this read did.
            st_->_errno = 0;
            A::src_restore(st_);
            if (capture)
                raw.put_back(st_);
            if (n == 0)
                return stage_end::handed_back;
            // Write the fewest leading held characters after which the rest
            // could still begin a string, then try again from there.
            std::size_t k_out = 1;
            while (k_out < n && !possible_start(flags, st_->pending_incs + k_out, n - k_out))
                ++k_out;
            if (!flush_held(k_out))
                return stage_end::call_failed;
            std::memmove(st_->pending_incs, st_->pending_incs + k_out, (n - k_out) * sizeof(unsigned));
            st_->pending_count = n - k_out;
            if (*outleft_ == 0)
                return stage_end::call_done;  // input remains: the exit reports E2BIG
            break;
        }
    }
}

// Jamo held for composition (an initial, or an initial and a medial, whose
// input is committed) meet the next character here, before anything else
// sees it.  A medial after an initial, or a final after both, joins them;
// a final completes the syllable, which is written.  Any other character
// has the held jamo written first (as their syllable where the target has
// it, else as the library spells it) and then goes on as usual.  Input that
// ends inside a character keeps them held: the character may still join.
// As with the restoring stage, what is held is the only look-ahead state,
// so a sequence cut anywhere converts as it would in one call.
template <class A>
typename engine_call<A>::stage_end engine_call<A>::composition_stage(unsigned flags, raw_capture_snapshot &raw,
                                                                    bool capture)
{
    for (;;) {
        unsigned c = ICV_NO_CHAR;
        const int k = A::read(st_, *inbuf_, read_window(*inleft_), &c);
        if (st_->_errno == 0 && k > 0) {
            const std::size_t taken = static_cast<std::size_t>(k);
            if (c == ICV_NO_CHAR) {
                // Bytes that carry no character (a byte-order mark) part nothing.
                *inbuf_ += taken;
                *inleft_ -= taken;
                A::src_save(st_);
                if (capture)
                    raw.take(st_);
                if (*inleft_ == 0)
                    return stage_end::call_done;
                continue;
            }
            unsigned u[UCS4_BUF_MAX];
            std::size_t u_len = 0;
            if (composes_jamo(flags) && c != 0 && A::src_to_ucs4(st_, u, &u_len, c) > 0 && u_len == sizeof(unsigned)) {
                const bool joins_medial = st_->comp_buf_len == 1 && is_jamo_medial(u[0]);
                const bool completes = st_->comp_buf_len == 2 && is_jamo_final(u[0]);
                if (completes) {
                    const unsigned *held = st_->comp_buf;
                    transliterated_character(compose_syllable(held[0], held[1], u[0] - JAMO_FINAL_FIRST + 1));
                    if (!output_stage(incs_, incs_count_)) {
                        A::src_restore(st_);
                        if (capture)
                            raw.put_back(st_);
                        return stage_end::call_failed;
                    }
                    st_->comp_buf_len = 0;
                }
                if (joins_medial)
                    st_->comp_buf[st_->comp_buf_len++] = u[0];
                if (joins_medial || completes) {
                    st_->non_id_count += taken;
                    st_->raw_len = 0;
                    *inbuf_ += taken;
                    *inleft_ -= taken;
                    A::src_save(st_);
                    if (capture)
                        raw.take(st_);
                    if (st_->comp_buf_len != 0 && *inleft_ == 0)
                        return stage_end::call_done;
                    if (st_->comp_buf_len != 0)
                        continue;
                    return stage_end::restored;
                }
            }
        }
        const bool cut_short = st_->_errno == EINVAL && !st_->via_iconvstr;
        st_->_errno = 0;
        A::src_restore(st_);
        if (capture)
            raw.put_back(st_);
        if (cut_short)
            return stage_end::handed_back;  // the normal read reports the cut
        if (!write_held_jamo())
            return stage_end::call_failed;
        st_->comp_buf_len = 0;
        // The restoring stage and the writers count on output room.
        return *outleft_ == 0 ? stage_end::call_done : stage_end::handed_back;
    }
}

// A read that fails (or finds the NUL that ends a one-shot conversion) takes
// the designation and shift bytes in front of the bytes at fault with it.
// Those bytes carry no character: they are committed here, from the source
// state and raw capture of the committed input, each piece exactly as a
// read of it alone at the end of the input would leave things.  The input
// position then names the bytes at fault, as it does when a host happens to
// split the input right in front of them.  The pieces are found by showing
// the reader growing windows of the failed span, never the whole span: a
// window read as no character is committed, one that ends inside a
// sequence grows, and anything else (a character, an error) ends the search
// with nothing of that window kept.
template <class A>
void engine_call<A>::commit_no_char_pieces(const unsigned char *span_end, raw_capture_snapshot &raw, bool capture)
{
    const int failure = st_->_errno;
    std::size_t window = 1;
    while (window < static_cast<std::size_t>(span_end - *inbuf_)) {
        st_->_errno = 0;
        unsigned c = ICV_NO_CHAR;
        const int k = A::read(st_, *inbuf_, window, &c);
        if (st_->_errno == 0 && c == ICV_NO_CHAR && k > 0 && static_cast<std::size_t>(k) <= window) {
            *inbuf_ += k;
            *inleft_ -= static_cast<std::size_t>(k);
            A::src_save(st_);
            if (capture)
                raw.take(st_);
            window = 1;
            continue;
        }
        const bool incomplete = st_->_errno == EINVAL;
        A::src_restore(st_);
        if (capture)
            raw.put_back(st_);
        if (!incomplete)
            break;
        ++window;
    }
    st_->_errno = failure;
}

template <class A>
std::size_t engine_call<A>::convert()
{
    const unsigned flags = st_->conv_flags;
    const bool capture = (flags & FLAG_TO_HEX) != 0;
    // Taken before anything can fail: a call that fails before its first
    // character (held characters that do not fit) puts back the capture it
    // came with, such as a shift that ended the last input.
    raw_capture_snapshot raw;
    if (capture)
        raw.take(st_);
    const unsigned char *fault_end = nullptr;  // end of the span a failed read took

    st_->non_id_count = 0;
    st_->_errno = 0;
    errno = 0;

    if (*inleft_ != 0 && *outleft_ != 0) {
        // Characters held when the restoring bits were cleared are written
        // before anything that follows them in the input.
        if (st_->pending_count != 0 && !(flags & FLAG_FROM_HEX)) {
            if (!flush_held(st_->pending_count))
                goto failed;
            st_->pending_count = 0;
        }
        const bool runs = A::has_runs && !(flags & (FLAG_FROM_HEX | FLAG_TO_HEX));
        while (*inleft_ != 0 && *outleft_ != 0) {
            if constexpr (A::has_runs) {
                if (runs && st_->comp_buf_len == 0) {
                    A::runs(st_, *inbuf_, *inleft_, *outbuf_, *outleft_, st_->via_iconvstr != 0);
                    if (*inleft_ == 0 || *outleft_ == 0)
                        break;
                }
            }
            const unsigned char *in;
            std::size_t consumed;
            A::src_save(st_);
            if (capture)
                raw.take(st_);

            if (st_->comp_buf_len != 0) {
                switch (composition_stage(flags, raw, capture)) {
                case stage_end::handed_back:
                    break;
                case stage_end::restored:
                    continue;
                case stage_end::call_done:
                    goto done;
                case stage_end::call_failed:
                    goto failed;
                }
            }

            if (flags & FLAG_FROM_HEX) {
                switch (restoring_stage(flags, raw, capture)) {
                case stage_end::handed_back:
                    break;
                case stage_end::restored:
                    continue;
                case stage_end::call_done:
                    goto done;
                case stage_end::call_failed:
                    if (st_->_errno == EINVAL)
                        fault_end = *inbuf_ + *inleft_;
                    goto failed;
                }
            }

            {
                in = *inbuf_;  // the restoring stage may have committed held characters
                unsigned inc = ICV_NO_CHAR;
                const int r = A::read(st_, in, read_window(*inleft_), &inc);
                consumed = static_cast<std::size_t>(r);
                if (st_->_errno != 0) {
                    if (st_->_errno == EILSEQ || (st_->_errno == EINVAL && st_->via_iconvstr)) {
                        if (st_->_errno == EINVAL) {
                            ICV_ASSERT(st_->via_iconvstr);
                            consumed = *inleft_;  // the incomplete tail goes as one
                        }
                        if (handle_illegal(flags, in, consumed))
                            goto output;
                    }
                    // EINVAL leaves the rest of the input unread, and the reader reports 0.
                    fault_end = st_->_errno == EINVAL ? in + *inleft_ : in + consumed;
                    goto failed;
                }
                if (inc == 0) {
                    if (st_->via_iconvstr) {
                        if (!(flags & FLAG_NUL_SKIP)) {
                            // The conversion ends in front of the NUL itself.
                            A::src_restore(st_);
                            if (capture)
                                raw.put_back(st_);
                            commit_no_char_pieces(in + consumed, raw, capture);
                            goto done;
                        }
                        incs_count_ = 0;
                    } else {
                        incs_[0] = 0;
                        incs_count_ = 1;
                    }
                    goto output;
                }
                if (inc == ICV_NO_CHAR) {
                    // Shift bytes only: committed, and their capture carries over.
                    *inbuf_ += consumed;
                    *inleft_ -= consumed;
                    continue;
                }
                if (A::src_to_ucs4(st_, ucs4_, &ucs4_len_, inc) <= 0) {
                    if (handle_illegal(flags, in, consumed))
                        goto output;
                    st_->_errno = EILSEQ;
                    fault_end = in + consumed;
                    goto failed;
                }
                const int len = A::dst_from_ucs4(st_, incs_, ucs4_, ucs4_len_);
                if (len > 0) {
                    incs_count_ = static_cast<std::size_t>(len) / 4;
                } else if (composes_jamo(flags) && ucs4_len_ == sizeof(unsigned) && is_jamo_initial(ucs4_[0])) {
                    // An initial the target lacks: held until the next
                    // character says whether it starts a syllable.
                    st_->non_id_count += consumed;
                    st_->comp_buf[0] = ucs4_[0];
                    st_->comp_buf_len = 1;
                    incs_count_ = 0;
                } else {
                    handle_non_identical(flags, in, consumed);
                }
            }
        output:
            if (!output_stage(incs_, incs_count_))
                goto failed;
            st_->raw_len = 0;
            *inbuf_ += consumed;
            *inleft_ -= consumed;
        }
    }
done:
    // Keep the source's saved copy equal to the committed input, so that a
    // reset which fails can put back nothing older.
    A::src_save(st_);
    if (*inleft_ != 0 && *outleft_ == 0) {
        st_->_errno = E2BIG;
        errno = E2BIG;
        return static_cast<std::size_t>(-1);
    }
    return st_->non_id_count;

failed:
    // The character was not committed: the source state and the raw capture
    // go back to where its read began.  Illegal or incomplete input then
    // keeps the designation and shift bytes in front of it.
    A::src_restore(st_);
    if (capture)
        raw.put_back(st_);
    if (fault_end != nullptr)
        commit_no_char_pieces(fault_end, raw, capture);
    errno = st_->_errno;
    return static_cast<std::size_t>(-1);
}

template <class A>
std::size_t engine_call<A>::reset()
{
    st_->_errno = 0;
    if (outbuf_ != nullptr && *outbuf_ != nullptr) {
        A::src_restore(st_);
        if (st_->comp_buf_len != 0) {
            if (!write_held_jamo()) {
                errno = E2BIG;
                return static_cast<std::size_t>(-1);
            }
            st_->comp_buf_len = 0;
        }
        if (st_->pending_count != 0) {
            if (!flush_held(st_->pending_count)) {
                errno = E2BIG;
                return static_cast<std::size_t>(-1);
            }
            st_->pending_count = 0;
        }
        const int r = A::dst_reset_shift(st_, *outbuf_, *outleft_);
        if (st_->_errno == E2BIG) {
            errno = E2BIG;
            return static_cast<std::size_t>(-1);
        }
        *outbuf_ += r;
        *outleft_ -= static_cast<std::size_t>(r);
    }
    st_->_errno = 0;
    // The next text starts afresh: nothing of this one's input may show in
    // its hexadecimal text, and its end is not known yet.  Held characters
    // and jamo of a reset without an output buffer stay: they are committed
    // input, not a capture.
    st_->raw_len = 0;
    st_->input_ends = 0;
    A::src_init(st_);
    A::dst_init(st_);
    A::src_save(st_);
    return 0;
}

// The conversion call: a reset when the input pointer is null.
template <class A>
std::size_t run_generic_iconv(conv_state *st, const char **inbuf, std::size_t *inbytesleft, char **outbuf,
                              std::size_t *outbytesleft)
{
    if (st == nullptr) {
        errno = EBADF;
        return static_cast<std::size_t>(-1);
    }
    auto **in = reinterpret_cast<const unsigned char **>(inbuf);
    auto **out = reinterpret_cast<unsigned char **>(outbuf);
    engine_call<A> call(st, in, inbytesleft, out, outbytesleft);
    if (inbuf == nullptr || *inbuf == nullptr)
        return call.reset();
    return call.convert();
}

}  // namespace icv
