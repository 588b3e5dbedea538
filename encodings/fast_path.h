// A pair's fast path: the source encoding's read kernel driving the target
// encoding's write kernel, composed here once for every pair.
//
// The kernel interface.  An encoding's operations type ID_ops (ID_ops.h in
// its directory) names its kernels, either or both:
//
//   using read_kernel = ...;    // the encoding as a source
//   using write_kernel = ...;   // the encoding as a target
//   using plain_stops = simd_scan::stops<...>;   // ASCII bytes that are not
//                               // plain text to it (ISO-2022-KR: ESC SO SI)
//
// A write kernel W (the output policy) is a class with
//
//   explicit W(conv_state *st);
//       loads the writer's private state (st->to_enc_udata) into the kernel.
//   template <class Stops> std::size_t plain(const unsigned char *p,
//           std::size_t n, unsigned char *&o, unsigned char *out_end,
//           bool nul_ends);
//       writes the leading stretch of p[0..n) whose bytes are plain under
//       Stops (simd_scan::plain_byte: below 0x80, no stop byte, no NUL when
//       nul_ends) as the ASCII characters they are, as far as each
//       character's whole output fits before out_end; moves o and returns
//       the bytes taken.  Stops already holds W::stops.
//   bool put(unsigned u, unsigned char *&o, unsigned char *out_end);
//       writes the character U+u exactly as the writer would, with what the
//       writer puts in front of it (a designation, a shift), and returns
//       true; or returns false and changes nothing when the writer would
//       not write it plainly (no code: non-identical; a stop byte) or its
//       bytes do not fit.
//   static constexpr std::size_t max_bytes;
//       the most bytes put writes for one character (ISO-2022-KR: 7, the
//       designation, SO and a pair).
//   bool put_roomy(unsigned u, unsigned char *&o);
//       put when at least max_bytes of room are left at o: no room check.
//       Readers take stretches of characters with put_roomy while the room
//       holds (out_end - o) / max_bytes characters, then put.
//   void commit(conv_state *st);
//       called once after the last character written, when there was one:
//       stores the writer's state, and its saved copy, into the private
//       record as the character-by-character loop leaves them (the state
//       after the last character; the saved copy from before it).
//   using stops = simd_scan::stops<...>;   the ASCII it does not write as
//       a plain byte (put refuses them, plain is never given them).
//   bool ascii_as_bytes() const;  void took_ascii(std::size_t k);  (optional)
//       whether, in the writer's present state, every plain ASCII character
//       is written as its own byte with nothing in front of it; a reader
//       whose ASCII is not already bytes (UCS-4) then writes k >= 1 such
//       bytes at o itself, moves o, and tells the writer with took_ascii.
//   static constexpr unsigned window_width;   nonzero when the writer
//       writes every value below 0x10000 other than a surrogate, and every
//       ASCII byte not in its stops, in at most that many bytes and with no
//       state (UCS-4: 4, UTF-8: 3); such a writer also has
//   static unsigned store_window(unsigned u, unsigned char *o);
//       the bytes of such a U+u at o, exactly them, with as few branches as
//       it can (readers that decode a block at once call it for characters
//       of every kind in turn); returns their number.
//   static std::uint32_t window_code(std::uint32_t u);   (optional, for a
//       writer without state, with the three members after it)
//       the code of U+u, a window character (below 0x10000, and no NUL,
//       surrogate, U+FEFF, U+FFFE, U+FFFF or stop byte), found with no
//       branch on the kind of character (readers that take a window of
//       mixed text at once look up all its characters first): a value below
//       2^31 in the form the stores below take, 0 when the writer would not
//       write U+u plainly (no code: non-identical).  A window with a 0 is
//       left to the character-by-character path.
//   static constexpr unsigned window_store_bytes;
//   static unsigned window_store(std::uint32_t code, unsigned char *o);
//       writes the code's bytes at o, and may write scratch up to
//       o + window_store_bytes; returns their number (1 to max_bytes).
//   static unsigned window_store_exact(std::uint32_t code, unsigned char *o);
//       the same, writing the code's bytes only.  A reader stores the last
//       window_store_bytes - 1 characters of a window with it, so that every
//       scratch byte is overwritten by a later character of the window and
//       nothing past the last one is touched.
//   static unsigned char *store_window_values(const std::uint16_t values[64],
//           std::uint64_t chars, unsigned char *o);   (optional, AVX2 only:
//       called where the processor has it)
//       for a writer of fixed-width units: the characters of a window of 64
//       bytes that start at the bits of chars, values[i] the one at byte i
//       (window characters), as store_window would write them one after the
//       other; returns the end.  o has room for 32 bytes past them, which
//       it leaves as they were.
//   static constexpr bool window_code_total;   (optional)
//       true when window_code gives no 0 for any window character, so that
//       a reader may store each code as soon as it has it.
//   static constexpr bool writes_utf8;   (optional) true when the writer
//       writes every character as its UTF-8 bytes, with no state and no
//       stop byte: UTF-8's read kernel then copies well-formed input as it
//       is.
//   static constexpr std::size_t block_bytes;   (optional, with the member
//       after it) the most bytes store_block writes for one character.
//   unsigned store_block(const std::uint16_t u[16], unsigned char *o);
//       (static for a writer without state) writes the 16 characters u
//       (each below 0x10000 and no NUL, surrogate, U+FEFF, U+FFFE or
//       U+FFFF: unicode_blocks.h) as put would one after the other, in the
//       writer's present state and leaving it as put would (ISO-2022-KR:
//       only in double-byte mode, where it stays), and only their bytes;
//       returns their number, or 0 with nothing written when the writer
//       leaves the block to its window_code (when that is total) or lacks a
//       code for one of them (the reader then hands them to put_roomy one by
//       one, up to the one it refuses).  Readers of fixed-width units hand
//       it every block of 16 such characters while the room holds
//       16 * block_bytes and one character more, through
//       unicode_blocks::store_block_to, which narrows all-ASCII blocks
//       without a stop byte itself for a writer whose ASCII is its bytes.
//       A writer with no window_width (the two-byte codes) also takes, from
//       UTF-8's windows, blocks of any values below 0x10000 other than
//       surrogates, and returns 0 for one with a value it has no code for
//       (NUL included).
//
// A read kernel R is a class with
//
//   explicit R(conv_state *st);
//       loads the reader's private state (st->from_enc_udata).
//   template <class W> void run(W &w, const unsigned char *&p,
//           const unsigned char *end, unsigned char *&o,
//           unsigned char *out_end, bool nul_ends);
//       reads characters from p, each through the encoding's one step of
//       its grammar (the step its reader is made of), and hands each to w,
//       one by one (w.put) or as plain ASCII stretches (w.plain with
//       simd_scan::join_t<R::stops, W::stops>).  It takes a character only
//       when the reader would return it as a character with no error and
//       with a UCS-4 value, and w takes it; mode changes (designations,
//       shifts) are taken together with the character after them.  It stops
//       in front of anything else (illegal or cut input, input that carries
//       no character, NUL when nul_ends, a character w refuses, the end of
//       the room), leaving p after the last character taken and its own
//       state as after that character.
//   void commit(conv_state *st, const unsigned char *first);
//       called once after a run that took at least one character (first is
//       where the run began): stores the reader's state into the private
//       record as the reader leaves it after that character.
//   using stops = simd_scan::stops<...>;   the reader's plain_stops.
//
// Either kernel may also have
//
//   bool ready() const;
//       false while the text has something in front of its first character
//       that the kernel does not take (a byte-order mark to read or to
//       write): the fast path then leaves the call to the loop.
//
// Kernels keep no state of their own beyond the private records' fields,
// allocate nothing, and read and write only within [p, end) and [o, out_end).
// The composition below commits input, output and both states only after
// whole characters; the conversion loop (engine_loop.h) takes whatever the
// fast path stops in front of.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "generic_iconv.h"

namespace icv {

template <class Ops, class = void>
struct has_read_kernel : std::false_type {};
template <class Ops>
struct has_read_kernel<Ops, std::void_t<typename Ops::read_kernel>> : std::true_type {};
template <class Ops, class = void>
struct has_write_kernel : std::false_type {};
template <class Ops>
struct has_write_kernel<Ops, std::void_t<typename Ops::write_kernel>> : std::true_type {};

template <class W, class = void>
struct has_ascii_as_bytes : std::false_type {};
template <class W>
struct has_ascii_as_bytes<W, std::void_t<decltype(std::declval<const W &>().ascii_as_bytes())>> : std::true_type {};

// Whether writer w writes ASCII as its own bytes (false for a writer that
// does not say).
template <class W>
inline bool writes_ascii_as_bytes(const W &w)
{
    if constexpr (has_ascii_as_bytes<W>::value)
        return w.ascii_as_bytes();
    else
        return false;
}

template <class W>
concept has_window_code = requires(std::uint32_t code, unsigned char *o) {
    { W::window_code(code) } -> std::same_as<std::uint32_t>;
    { W::window_store(code, o) } -> std::same_as<unsigned>;
    { W::window_store_exact(code, o) } -> std::same_as<unsigned>;
    W::window_store_bytes;
};

template <class W>
concept has_store_block = requires(W &w, const std::uint16_t *u, unsigned char *o) {
    { w.store_block(u, o) } -> std::same_as<unsigned>;
    W::block_bytes;
};

// Puts U+u for a reader of blocks going one by one inside the room it has
// for blocks: with no room check when no character is longer than a
// block's (block_bytes), else put's (EUC-KR's make-up sequences).
template <class W>
inline bool put_in_block_room(W &w, unsigned u, unsigned char *&o, unsigned char *out_end)
{
    if constexpr (W::max_bytes <= W::block_bytes)
        return w.put_roomy(u, o);
    else
        return w.put(u, o, out_end);
}

// Whether W's window_code has a code for every window character.
template <class W>
constexpr bool window_code_total()
{
    if constexpr (requires { W::window_code_total; })
        return W::window_code_total;
    else
        return false;
}

// The fast path of Src to Dst, in the form the loop's access class calls.
template <class Src, class Dst>
struct composed_kernels {
    // With a writer of windows or blocks, inlined into the conversion loop whatever the
    // kernels' size: a call of its own was measured slower there on long
    // runs of one kind (and faster for the other writers, left to the
    // compiler).
#if defined(__GNUC__) || defined(__clang__)
    [[gnu::always_inline]]
#endif
    static void run(conv_state *st, const unsigned char *&in, std::size_t &left, unsigned char *&out,
                    std::size_t &room, bool nul_ends)
        requires(has_window_code<typename Dst::write_kernel> || has_store_block<typename Dst::write_kernel>)
    {
        run_kernels(st, in, left, out, room, nul_ends);
    }
    static void run(conv_state *st, const unsigned char *&in, std::size_t &left, unsigned char *&out,
                    std::size_t &room, bool nul_ends)
        requires(!has_window_code<typename Dst::write_kernel> && !has_store_block<typename Dst::write_kernel>)
    {
        run_kernels(st, in, left, out, room, nul_ends);
    }

private:
#if defined(__GNUC__) || defined(__clang__)
    [[gnu::always_inline]]
#endif
    static inline void run_kernels(conv_state *st, const unsigned char *&in, std::size_t &left, unsigned char *&out,
                                   std::size_t &room, bool nul_ends)
    {
        typename Src::read_kernel reader(st);
        typename Dst::write_kernel writer(st);
        // A mark still to be read or written goes through the loop.
        if constexpr (requires { reader.ready(); })
            if (!reader.ready())
                return;
        if constexpr (requires { writer.ready(); })
            if (!writer.ready())
                return;
        const unsigned char *p = in;
        unsigned char *o = out;
        reader.run(writer, p, in + left, o, out + room, nul_ends);
        if (p == in)
            return;
        reader.commit(st, in);
        writer.commit(st);
        st->raw_len = 0;
        left -= static_cast<std::size_t>(p - in);
        in = p;
        room -= static_cast<std::size_t>(o - out);
        out = o;
    }
};

}  // namespace icv
