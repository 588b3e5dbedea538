// The UTF-32BE descriptor.
#include "encoding_desc.h"
#include "utf32be_ops.h"

extern "C" {

// Exported through its declaration in utf32be.h.
constinit const enc_desc utf32be_desc = icv::make_desc<utf32be_ops>();

}  // extern "C"
