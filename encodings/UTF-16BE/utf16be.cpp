// The UTF-16BE descriptor.
#include "encoding_desc.h"
#include "utf16be_ops.h"

extern "C" {

// Exported through its declaration in utf16be.h.
constinit const enc_desc utf16be_desc = icv::make_desc<utf16be_ops>();

}  // extern "C"
