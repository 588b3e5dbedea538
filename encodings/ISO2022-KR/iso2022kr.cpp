// The ISO-2022-KR descriptor.
#include "encoding_desc.h"
#include "iso2022kr_ops.h"

extern "C" {

// Exported through its declaration in iso2022kr.h.
constinit const enc_desc iso2022kr_desc = icv::make_desc<iso2022kr_ops>();

}  // extern "C"
