// The tables library: every table the Korean encodings convert by, built by
// the compiler from the generated character tables (ksx1001_tables.h,
// cp949_tables.h, hangul_jamo_tables.h) and the layout rules of the
// encodings' headers, and held here once for all the module files.
#include "icv_tables.h"

#include <cstdint>

#include "cp949.h"
#include "euckr.h"
#include "johab.h"
#include "korean_common.h"
#include "ksx1001.h"

namespace {

// The builder's own copies of what the layout rules read, so that the
// rules run during compilation.
constexpr icv_table_16k ksx1001_pairs = ksx1001_detail::build_pair_to_ucs4_index();
constexpr icv_table_64k ksx1001_codes = ksx1001_detail::build_ucs4_to_inc_index();
constexpr icv_syllable_table cp949_syllables = cp949_detail::build_syllable_codes();
constexpr icv_cp949_extension_table cp949_extension_copy = cp949_detail::build_extension();

struct building_tables {
    static constexpr std::uint32_t ksx1001_euc_to_ucs4(unsigned lead, unsigned trail)
    {
        return ksx1001_pairs.value[(lead & 0x7Fu) << 7 | (trail & 0x7Fu)];
    }
    static constexpr std::uint32_t cp949_extension(unsigned slot) { return cp949_extension_copy.value[slot]; }
};

}  // namespace

extern "C" {

constinit const icv_table_16k icv_ksx1001_pair_to_ucs4 = ksx1001_pairs;
constinit const icv_table_64k icv_ksx1001_ucs4_to_code = ksx1001_codes;

constinit const icv_table_64k icv_euckr_pairs = euckr_detail::build_pair_values(ksx1001_pairs);
constinit const icv_table_64k icv_cp949_pairs = korean_detail::build_pair_table([](unsigned b0, unsigned b1) {
    return cp949_detail::is_lead(static_cast<unsigned char>(b0)) ? cp949_detail::decode_pair<building_tables>(b0, b1)
                                                                 : 0;
});
constinit const icv_table_64k icv_johab_pairs = korean_detail::build_pair_table([](unsigned b0, unsigned b1) {
    return johab_detail::is_lead(static_cast<unsigned char>(b0)) ? johab_detail::decode_pair<building_tables>(b0, b1)
                                                                 : 0;
});

constinit const icv_table_64k icv_cp949_codes = cp949_detail::build_code_index(ksx1001_codes, cp949_syllables);
constinit const icv_table_64k icv_johab_codes = johab_detail::build_code_index();
constinit const icv_table_64k icv_euckr_codes = euckr_detail::build_code_index(ksx1001_codes);
constinit const icv_syllable_table icv_cp949_syllable_codes = cp949_syllables;
constinit const icv_cp949_extension_table icv_cp949_extension = cp949_extension_copy;

}  // extern "C"
