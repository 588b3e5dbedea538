// The windows of mixed text store each character from a table of codes of
// their own (UTF-8's prefixes, CP949's and JOHAB's code of every value) or
// a store of their own (UCS-4BE).  Every value those hold must be written
// exactly as the encoding's plain writer writes it, and must read back as
// the value: a wrong entry would otherwise show only in a window of the
// right text.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "cp949_ops.h"
#include "euckr_ops.h"
#include "fast_path.h"
#include "johab_ops.h"
#include "test_support.h"
#include "ucs4be_ops.h"
#include "utf8_ops.h"

namespace {

std::string hex_bytes(const unsigned char *p, std::size_t n)
{
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X ", p[i]);
        s += b;
    }
    return s;
}

// What the plain writer writes for u: its bytes, empty when it has no code.
template <class Ops>
std::string plain_bytes(conv_state *st, std::uint32_t u)
{
    unsigned inc = 0;
    const unsigned value = u;
    if (Ops::from_ucs4(&inc, &value, sizeof value) == 0)
        return {};
    unsigned char out[16];
    const int n = Ops::write(st, inc, out, sizeof out);
    EXPECT_GT(n, 0) << "U+" << std::hex << u;
    return std::string(reinterpret_cast<const char *>(out), n > 0 ? static_cast<std::size_t>(n) : 0);
}

// The value the plain reader reads from exactly these bytes, as the last
// of the input (EUC-KR's A4 D4 could otherwise begin a make-up sequence),
// 0xFFFFFFFF for none.
template <class Ops>
std::uint32_t read_back(conv_state *st, const unsigned char *p, std::size_t n)
{
    unsigned inc = 0;
    st->input_ends = 1;
    const int got = Ops::read(st, p, n, &inc);
    st->input_ends = 0;
    if (got != static_cast<int>(n))
        return 0xFFFFFFFF;
    unsigned u = 0;
    std::size_t len = 0;
    return Ops::to_ucs4(&u, &len, inc) == 4 ? u : 0xFFFFFFFF;
}

bool surrogate(std::uint32_t u)
{
    return u >= 0xD800 && u <= 0xDFFF;
}

template <class Ops>
class WindowTables : public ::testing::Test {};

using window_writers = ::testing::Types<utf8_ops, cp949_ops, johab_ops, euckr_ops, ucs4be_ops>;
class writer_names {
public:
    template <class T>
    static std::string GetName(int)
    {
        if constexpr (std::is_same_v<T, utf8_ops>)
            return "UTF_8";
        else if constexpr (std::is_same_v<T, cp949_ops>)
            return "CP949";
        else if constexpr (std::is_same_v<T, johab_ops>)
            return "JOHAB";
        else if constexpr (std::is_same_v<T, euckr_ops>)
            return "EUC_KR";
        else
            return "UCS_4BE";
    }
};
TYPED_TEST_SUITE(WindowTables, window_writers, writer_names);

// Every value below 0x10000 that a window can hand over (no surrogate: no
// reader's window takes one).
TYPED_TEST(WindowTables, EveryEntryWritesWhatThePlainWriterWrites)
{
    using Ops = TypeParam;
    using W = typename Ops::write_kernel;
    conv_state *st = icvtest::open_pair(&Ops::desc(), &Ops::desc());
    ASSERT_NE(st, nullptr);
    constexpr unsigned char UNTOUCHED = 0xEE;
    unsigned wrong = 0, written = 0;
    for (std::uint32_t u = 0; u < 0x10000 && wrong < 5; ++u) {
        if (surrogate(u))
            continue;
        const std::string plain = plain_bytes<Ops>(st, u);
        unsigned char fast[16], exact[16];
        std::memset(fast, UNTOUCHED, sizeof fast);
        std::memset(exact, UNTOUCHED, sizeof exact);
        std::size_t fast_len = 0, exact_len = 0;
        if constexpr (icv::has_window_code<W>) {
            const std::uint32_t code = W::window_code(u);
            if (code == 0 && !icv::window_code_total<W>()) {
                // No code: the window leaves the value to the plain writer,
                // which must have none either (NUL's code, the byte 0 and
                // the 0 after it, reads as none too, and NUL stops every
                // window before it), or write it longer than any code
                // (EUC-KR's make-up sequences).
                if (u != 0 && !plain.empty() && plain.size() <= W::window_store_bytes) {
                    ++wrong;
                    ADD_FAILURE() << "U+" << std::hex << u << ": no window code, the plain writer writes "
                                  << hex_bytes(reinterpret_cast<const unsigned char *>(plain.data()), plain.size());
                }
                continue;
            }
            fast_len = W::window_store(code, fast);
            exact_len = W::window_store_exact(code, exact);
        } else {
            fast_len = exact_len = W::store_window(u, fast);
            std::memcpy(exact, fast, sizeof exact);
        }
        ++written;
        const std::string fast_bytes(reinterpret_cast<const char *>(fast), fast_len);
        const bool exact_spills = exact_len < sizeof exact && exact[exact_len] != UNTOUCHED;
        // A table's code also reads back as the value, which checks JOHAB's,
        // whose plain writer reads the same table.  U+F759..U+F75D are
        // written with the codes of the five syllables at 0xC9FA..0xC9FE.
        const bool skip_read_back = !icv::has_window_code<W> || (u >= 0xF759 && u <= 0xF75D);
        const std::uint32_t back = skip_read_back ? u : read_back<Ops>(st, fast, fast_len);
        if (fast_bytes != plain || std::memcmp(exact, fast, exact_len) != 0 || exact_len != fast_len ||
            exact_spills || back != u) {
            ++wrong;
            ADD_FAILURE() << "U+" << std::hex << u << ": window " << hex_bytes(fast, fast_len) << "(exact "
                          << hex_bytes(exact, exact_len) << (exact_spills ? "and more" : "") << "), plain writer "
                          << hex_bytes(reinterpret_cast<const unsigned char *>(plain.data()), plain.size())
                          << ", read back as U+" << back;
        }
    }
    _icv_close(st);
    EXPECT_EQ(wrong, 0u);
    // The tables hold a code for what the encodings have: all of Unicode's
    // values below 0x10000 for UTF-8 and UCS-4BE, ASCII, KS X 1001 and
    // every modern syllable in CP949 and JOHAB, ASCII and KS X 1001's 2,350
    // syllables and 4,888 Hanja at least in EUC-KR.
    const unsigned at_least = std::is_same_v<Ops, euckr_ops> ? 128u + 2350u + 4888u : 128u + 11172u + 4888u;
    EXPECT_GT(written, at_least);
}

}  // namespace
