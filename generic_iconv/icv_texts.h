// The replacement text and the two prefixes of hexadecimal strings, as
// UCS-4 values: one copy for the engine and every encoding's descriptor.
#pragma once

namespace icv {

inline constexpr unsigned REPLACEMENT_TEXT[1] = {0x003F};                 // "?"
inline constexpr unsigned NON_ID_PREFIX[4] = {0x4E, 0x49, 0x2D, 0x2D};   // "NI--"
inline constexpr unsigned ILLEGAL_PREFIX[4] = {0x49, 0x4C, 0x2D, 0x2D};  // "IL--"

}  // namespace icv
