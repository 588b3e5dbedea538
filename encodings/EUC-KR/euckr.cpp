// The EUC-KR descriptor.  EUC-KR has no shift state, so it has no private
// record and no shift-reset sequence.
#include "encoding_desc.h"
#include "euckr_ops.h"

extern "C" {

// Exported through its declaration in euckr.h.
constinit const enc_desc euckr_desc = icv::make_desc<euckr_ops>();

}  // extern "C"
