// UTF-32LE encoding: four-byte units, least significant byte first, no byte-order mark
// (a leading FF FE 00 00 is the character U+FEFF); Unicode's range only.
// The codec is shared with the other UTF-16 and UTF-32 forms
// (unicode_units.h).
#pragma once

#include "generic_iconv.h"
#include "unicode_units.h"

// The descriptor, made from utf32le_ops (utf32le.cpp); a module file exports it.
extern "C" {
ICV_EXPORT extern const enc_desc utf32le_desc;
}

using utf32le_codec = unicode_units::codec<4, false, false>;
