// The UCS-4 (most significant byte first) descriptor.
#include "encoding_desc.h"
#include "ucs4be_ops.h"

extern "C" {

// Exported through its declaration in ucs4.h.
constinit const enc_desc ucs4be_desc = icv::make_desc<ucs4be_ops>();

}  // extern "C"
