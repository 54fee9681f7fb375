#pragma once
// Small helpers: buffer concatenation, threads, sleeping and algorithm names.

#include <cstddef>
#include <cstdint>

// A new zero-initialised buffer holding a then b (released with OPENSSL_free); 0, or -1 when
// memory is short.
int drav_c_utils_mergeBuffer(const unsigned char* a, uint32_t aLength, const unsigned char* b,
                             uint32_t bLength, unsigned char** result, uint32_t* resultLength);

// Starts a detached POSIX thread running start(argument) with that stack size (0: the default):
// 0, or -1 when it cannot be started. The thread is never joined: it must end by itself.
extern "C" int _beginthread(void* (*start)(void*), uint32_t stackSize, void* argument);

void drav_c_sleep(uint32_t seconds);

// The RSA signature algorithm name of a code (3 "SHA1withRSA", 4 "SHA256withRSA", 5
// "SHA384withRSA", 6 "SHA512withRSA", any other "unknown signAlgoName") into a buffer of at
// least DRAV_VELTO_ALG_NAME_SIZE bytes; 0.
constexpr size_t DRAV_VELTO_ALG_NAME_SIZE = 21;
int drav_getVeltoAlgName(int16_t code, char* name);
