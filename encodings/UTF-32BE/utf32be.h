// UTF-32BE encoding: four-byte units, most significant byte first, no byte-order mark (a
// leading 00 00 FE FF is the character U+FEFF); Unicode's range only,
// unlike UCS-4BE.
// The codec is shared with the other UTF-16 and UTF-32 forms
// (unicode_units.h).
#pragma once

#include "generic_iconv.h"
#include "unicode_units.h"

// The descriptor, made from utf32be_ops (utf32be.cpp); a module file exports it.
extern "C" {
ICV_EXPORT extern const enc_desc utf32be_desc;
}

using utf32be_codec = unicode_units::codec<4, false, true>;
