// The CP949 descriptor.  CP949 has no shift state, so it has no private
// record and no shift-reset sequence.
#include "cp949.h"

namespace {

// This encoding's own copies of the replacement text and the two prefixes.
constexpr unsigned GENERIC_UCS4_NON_ID_CHARS[] = {0x003F};                          // "?"
constexpr unsigned GENERIC_NON_ID_UCS4_REPLACE_PREFIX[] = {0x4E, 0x49, 0x2D, 0x2D};  // "NI--"
constexpr unsigned GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX[] = {0x49, 0x4C, 0x2D, 0x2D}; // "IL--"

}  // namespace

extern "C" {

// Exported through its declaration in generic_iconv.h.
constinit const enc_desc cp949_desc = {
    .non_id_chars = GENERIC_UCS4_NON_ID_CHARS,
    .non_id_chars_len = sizeof(GENERIC_UCS4_NON_ID_CHARS),
    .non_id_prefix = GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    .non_id_prefix_len = sizeof(GENERIC_NON_ID_UCS4_REPLACE_PREFIX),
    .illegal_prefix = GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    .illegal_prefix_len = sizeof(GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX),
    .ascii_hex_to_int = ascii_hex_to_int,
    .init_udata = nullptr,
    .save_udata = nullptr,
    .restore_udata = nullptr,
    .read_char = read_cp949_char,
    .read_wchar = nullptr,
    .output_char = output_cp949_char,
    .output_wchar = nullptr,
    .reset_shift_state = nullptr,
    .inc_to_ucs4 = cp949_inc_to_ucs4,
    .ucs4_to_inc = ucs4_to_cp949_inc,
};

}  // extern "C"
