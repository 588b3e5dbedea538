// UTF-8's kernels for the fast paths (the interface: fast_path.h).
//
// The read kernel hands ASCII stretches to the writer as plain text and
// decodes everything else with the reader's own step (next_step).  The
// write kernel copies ASCII stretches and writes other code points as
// output_utf8_char does, through the same helpers.
#pragma once

#include <cstddef>

#include "simd_scan.h"
#include "utf8.h"

struct utf8_read_kernel {
    using stops = simd_scan::stops<>;

    unsigned char started;
    unsigned char started_before_last;

    explicit utf8_read_kernel(conv_state *st)
        : started(static_cast<utf8_udata *>(st->from_enc_udata)->text_started), started_before_last(started)
    {}

    template <class W>
    void run(W &w, const unsigned char *&p, const unsigned char *end, unsigned char *&o, unsigned char *out_end,
             bool nul_ends)
    {
        using namespace utf8_detail;
        using S = simd_scan::join_t<stops, typename W::stops>;
        while (p != end) {
            const std::size_t n = w.template plain<S>(p, static_cast<std::size_t>(end - p), o, out_end, nul_ends);
            if (n != 0) {
                took(n);
                p += n;
                if (p == end)
                    return;
            }
            if (*p < 0x80)
                return;  // a NUL that ends, a byte the writer stops at, or no room
            do {
                const step s = next_step(p, static_cast<std::size_t>(end - p));
                if (s.kind != step_kind::character || (s.value == UTF8_BOM && started == 0) ||
                    !w.put(s.value, o, out_end))
                    return;
                took(1);
                p += s.len;
            } while (p != end && *p >= 0x80);
        }
    }

    void commit(conv_state *st, const unsigned char *)
    {
        auto *ust = static_cast<utf8_udata *>(st->from_enc_udata);
        ust->text_started = started;
        ust->saved_text_started = started_before_last;
    }

private:
    // After n characters: the saved copy is the flag from before the last.
    void took(std::size_t n)
    {
        started_before_last = n == 1 ? started : 1;
        started = 1;
    }
};

struct utf8_write_kernel {
    using stops = simd_scan::stops<>;
    static constexpr unsigned fixed_width = 0;

    explicit utf8_write_kernel(conv_state *) {}

    template <class Stops>
    std::size_t plain(const unsigned char *p, std::size_t n, unsigned char *&o, unsigned char *out_end,
                      bool nul_ends)
    {
        const std::size_t room = static_cast<std::size_t>(out_end - o);
        const std::size_t k = simd_scan::copy_plain<Stops>(p, n < room ? n : room, o, nul_ends);
        o += k;
        return k;
    }

    bool put(unsigned u, unsigned char *&o, unsigned char *out_end)
    {
        using namespace utf8_detail;
        if (!is_scalar_value(u))
            return false;  // non-identical: the loop handles it
        const std::size_t len = utf8_length(u);
        if (static_cast<std::size_t>(out_end - o) < len)
            return false;
        store_utf8(o, u);
        o += len;
        return true;
    }

    void commit(conv_state *) {}
};
