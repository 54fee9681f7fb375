#pragma once
// The JSON command interface: a request object such as {"type":300,"keySN":"...","pin":"..."}
// in, a response object {"type":300,"code":0,"data":"..."} out (docs/kit-commands.md). Part of
// <kvvelto/drav.h>.
//
// A request that does not parse answers {"type":0,"code":2181562459}; a command number with no
// handler (outside the table, or not built) {"type":T,"code":2181562459}: the frame's own
// rejection 0x8208005B, printed unsigned. Requests and responses go to the log callback with
// every PIN, key, share and secret member masked.

#include "drav_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Runs one request; the response buffer must hold 1 MiB (1,048,576 bytes), the most any answer
// takes with its NUL: an answer that would be longer is replaced by
// {"type":T,"code":2181562377} (0x82080009, buffer too small; what the command did stands),
// so a caller with larger answers uses the checked form below. Always 0.
DRAV_API long DRAV_C_CI(const char* request, char* response);

// The same, the request first copied into a zero-filled buffer 1,024 bytes longer (cleared
// before it is freed, as it holds the request's PINs and keys).
DRAV_API long DRAV_C_IOS_Interface(const char* request, char* response);

// The checked form: *capacity is the response buffer's size. The command runs once; its response
// and NUL are written when they fit (the length written back counts the NUL), else nothing is
// written and the needed size comes back with 0x82080009 (the command's effects on
// a token stand). An answer has no limit here but its length word's: one of 4 GiB or more is
// replaced as DRAV_C_CI replaces a long one. A null request, response or capacity:
// 0x8208005B, nothing runs.
DRAV_API long DRAV_C_CI_Ex(const char* request, char* response, uint32_t* capacity);

#ifdef __cplusplus
}
#endif
