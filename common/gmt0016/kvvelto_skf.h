#pragma once
// The SKF face of libKvVeltoSKF, the token library: the 78 functions of GM/T 0016-2012
// (gmt0016.h), SKF_ECCDecrypt, which both SKF libraries export, and the library's own extensions
// (gmt0016_kvvelto.h). Link with -lKvVeltoSKF (pkg-config kvvelto). The library's PKCS#11
// face is <kvvelto/kvvelto_pkcs11.h>. Declares functions that libdrav_1r99 exports too, some with
// other types (SKF_RSADecrypt): a program includes the header of the one library it links.

#include "gmt0016.h"
#include "gmt0016_kvvelto.h"

#ifdef __cplusplus
extern "C" {
#endif

GMT0016_FUNCTIONS(GMT0016_DECLARE)
GMT0016_SHARED_EXTENSIONS(GMT0016_DECLARE)
GMT0016_KVVELTO_EXTENSIONS(GMT0016_DECLARE)

#ifdef __cplusplus
}
#endif
