#pragma once
// The client kit libdrav's C interface, for C (C99 or later) and C++: <kvvelto/drav.h> includes
// every part; this header holds what the parts share. The kit builds against these headers.
//
// Results: a function returns 0 for success; -1 for a missing handle or context; one of the
// kit's codes 0x8208xxxx (docs/kit-codes.md), as a `long` holding its signed 32-bit value, so
// compare `result & 0xFFFFFFFF` with the code; or a GM/T 0016 code 0x0A0000xx of the token's SKF
// library, passed up unchanged. A function that answers otherwise says so.
//
// Output buffers follow one rule unless a function says otherwise: a null buffer asks for the
// size, written through the length pointer with result 0; a capacity (*length on entry) below
// the size gets nothing but the size and 0x82080009 (buffer too small); otherwise the bytes are
// written and their count written back. Texts count their NUL in the size. A buffer the kit
// allocates for the caller is released with DRAV_C_MALLOC_FREE.
//
// The two builds of the kit (kit/libdrav.so and, for the second distribution family,
// kit2/libdrav.so; README "The two builds") differ in a few functions: a program that links the
// second build defines DRAV_BUILD as 2 (pkg-config drav-kit2 does), one that links the first
// may define it as 1 (pkg-config drav).

#include <stdint.h>

#if defined(__GNUC__)
#define DRAV_API __attribute__((visibility("default")))
#else
#define DRAV_API
#endif

// A handle on one plugged token, opened by DRAV_C_Initialize and ended by DRAV_C_Finalize.
typedef struct DRAV_HANDLE_ST* DRAV_HANDLE;

// A context of the collaborative key and the software RSA key (drav_ptx.h, drav_ptx_rsa.h).
typedef struct DRAV_PTX_CTX DRAV_PTX_CTX;
