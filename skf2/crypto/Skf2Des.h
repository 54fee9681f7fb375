#pragma once
// DES (FIPS 46-3) and triple DES (ANSI X9.52, EDE) in ECB mode. Key parity bits are ignored.
// DES serves only short data here: challenges, PIN values and MAC inputs.

#include <cstdint>

// One 8-byte block under an 8-byte key.
void MURN_IFD_Des(const uint8_t in[8], uint8_t out[8], const uint8_t key[8]);
void MURN_IFD_DeDes(const uint8_t in[8], uint8_t out[8], const uint8_t key[8]);

// ECB over the whole 8-byte blocks of the input; a trailing partial block is left alone (the
// output bytes behind the last whole block are not written). Key length 8: single DES; 16:
// two-key triple DES (K3 = K1); 24: three-key triple DES. 0, or -1 for a null buffer or
// another key length.
int DesOpt(const uint8_t* in, int len, uint8_t* out, const uint8_t* key, int keyLen);
int DeDesOpt(const uint8_t* in, int len, uint8_t* out, const uint8_t* key, int keyLen);
