#pragma once
// The kit's diagnostics: one record per event to the application's callback,
// "{file:'<source>',line:<n>,time:'YYYY-MM-DD hh:mm:ss',msg:'<message>',res:<n>}". Records of
// the kit's progress and of the values it echoes are delivered only at the debug level: the
// environment variable DRAV_LOG_DEBUG set to anything but "" or "0". A refused configuration is
// also printed on standard error. Part of <kvvelto/drav.h>.

#include "drav_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*DRAV_LOG_CALLBACK)(const char* record);

// Installs the callback; null switches logging off.
DRAV_API void setLogCallback(DRAV_LOG_CALLBACK callback);

#ifdef __cplusplus
}
#endif
