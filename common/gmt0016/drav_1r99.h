#pragma once
// The SKF face of libdrav_1r99, the driver of the second token family: the 78 functions of
// GM/T 0016-2012 (gmt0016.h), SKF_ECCDecrypt, which both SKF libraries export, and the driver's
// own extensions (gmt0016_drav_1r99.h). Link with -ldrav_1r99 (pkg-config drav-1r99). Declares
// functions that libKvVeltoSKF exports too, some with other types (SKF_RSADecrypt): a program
// includes the header of the one library it links.

#include "gmt0016.h"
#include "gmt0016_drav_1r99.h"

#ifdef __cplusplus
extern "C" {
#endif

GMT0016_FUNCTIONS(GMT0016_DECLARE)
GMT0016_SHARED_EXTENSIONS(GMT0016_DECLARE)
GMT0016_DRAV1R99_EXTENSIONS(GMT0016_DECLARE)

#ifdef __cplusplus
}
#endif
