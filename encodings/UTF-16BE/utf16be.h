// UTF-16BE encoding: two-byte units, most significant byte first, no byte-order mark (a
// leading FE FF is the character U+FEFF).
// The codec is shared with the other UTF-16 and UTF-32 forms
// (unicode_units.h).
#pragma once

#include "generic_iconv.h"
#include "unicode_units.h"

// The descriptor, made from utf16be_ops (utf16be.cpp); a module file exports it.
extern "C" {
ICV_EXPORT extern const enc_desc utf16be_desc;
}

using utf16be_codec = unicode_units::codec<2, false, true>;
