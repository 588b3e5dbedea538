// The UTF-16LE descriptor.
#include "encoding_desc.h"
#include "utf16le_ops.h"

extern "C" {

// Exported through its declaration in utf16le.h.
constinit const enc_desc utf16le_desc = icv::make_desc<utf16le_ops>();

}  // extern "C"
