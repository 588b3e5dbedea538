// The ISO-2022-KR descriptor.
#include "iso2022kr.h"

namespace {

// This encoding's own copies of the replacement text and the two prefixes.
constexpr unsigned GENERIC_UCS4_NON_ID_CHARS[] = {0x003F};                          // "?"
constexpr unsigned GENERIC_NON_ID_UCS4_REPLACE_PREFIX[] = {0x4E, 0x49, 0x2D, 0x2D};  // "NI--"
constexpr unsigned GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX[] = {0x49, 0x4C, 0x2D, 0x2D}; // "IL--"

}  // namespace

extern "C" {

// Exported through its declaration in generic_iconv.h (a visibility attribute
// repeated on this definition would be ignored with a warning).
constinit const enc_desc iso2022kr_desc = {
    .non_id_chars = GENERIC_UCS4_NON_ID_CHARS,
    .non_id_chars_len = sizeof(GENERIC_UCS4_NON_ID_CHARS),
    .non_id_prefix = GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    .non_id_prefix_len = sizeof(GENERIC_NON_ID_UCS4_REPLACE_PREFIX),
    .illegal_prefix = GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    .illegal_prefix_len = sizeof(GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX),
    .ascii_hex_to_int = ascii_hex_to_int,
    .init_udata = init_iso2022kr_udata,
    .save_udata = save_iso2022kr_udata,
    .restore_udata = restore_iso2022kr_udata,
    .read_char = read_iso2022kr_char,
    .read_wchar = nullptr,
    .output_char = output_iso2022kr_char,
    .output_wchar = nullptr,
    .reset_shift_state = reset_iso2022kr_shift_state,
    .inc_to_ucs4 = iso2022kr_inc_to_ucs4,
    .ucs4_to_inc = ucs4_to_iso2022kr_inc,
};

}  // extern "C"
