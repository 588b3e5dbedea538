// UTF-16LE encoding: two-byte units, least significant byte first, no byte-order mark
// (a leading FF FE is the character U+FEFF).
// The codec is shared with the other UTF-16 and UTF-32 forms
// (unicode_units.h).
#pragma once

#include "generic_iconv.h"
#include "unicode_units.h"

// The descriptor, made from utf16le_ops (utf16le.cpp); a module file exports it.
extern "C" {
ICV_EXPORT extern const enc_desc utf16le_desc;
}

using utf16le_codec = unicode_units::codec<2, false, false>;
