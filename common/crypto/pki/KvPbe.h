#pragma once
// Keys from passwords and password-encrypted content: the PKCS#12 key derivation (RFC 7292
// Appendix B.2) over any hash of the library, the PKCS#12 password-based-encryption
// identifiers, PBES2 with PBKDF2 (RFC 8018), and the decryption of an encrypted content that
// follows its contentEncryptionAlgorithm element.
//
// Passwords are NUL-terminated texts; a PKCS#12 password becomes a BMPString by putting a zero
// byte in front of each of its bytes. Key and IV outputs follow the output-buffer convention
// of KvMem.h (0xE0600005 with the needed length when short).

#include <cstdint>

#include "platform/encoding/KvBer.h"

// Diversifier ids of the PKCS#12 key derivation.
constexpr int32_t KV_P12_ID_KEY = 1;
constexpr int32_t KV_P12_ID_IV = 2;
constexpr int32_t KV_P12_ID_MAC = 3;

// Password length meaning "the text's own length".
constexpr uint32_t KV_PBE_TEXT_LENGTH = 0xFFFFFFFF;

// Room that the password-based decryption gives keys and IVs.
constexpr uint32_t KV_PBE_MAX_KEY = 256;

// Cipher modes the identifiers name.
constexpr uint32_t KV_PBE_MODE_ECB = 0;
constexpr uint32_t KV_PBE_MODE_CBC = 1;

// RFC 7292 B.2: outLength bytes for the id. A null password or a length of 0 contributes no
// password bytes at all (not even the terminator); iterations of 1 or less hash once.
// 0xE0600013 for a hash whose block exceeds 128 or digest 64 bytes.
uint32_t PKCS12_gen_key(const char* password, uint32_t passwordLength, const uint8_t* salt,
                        int32_t saltLength, int32_t id, int32_t iterations, uint32_t hashId,
                        uint8_t* out, int32_t outLength);

// The same derivation on a password already in BMP form (bmpLength bytes, terminator
// included when there is one).
uint32_t KvPkcs12DeriveBmp(const uint8_t* bmp, uint32_t bmpLength, const uint8_t* salt,
                           int32_t saltLength, int32_t id, int32_t iterations, uint32_t hashId,
                           uint8_t* out, int32_t outLength);

// PBKDF1 of RFC 8018 (PBES1): the first outLength bytes (at most one digest) of
// H^iterations(password || salt).
uint32_t KvPbkdf1(uint32_t hashId, const uint8_t* password, uint32_t passwordLength,
                  const uint8_t* salt, uint32_t saltLength, int32_t iterations, uint8_t* out,
                  uint32_t outLength);

// PBKDF2 of RFC 8018 with HMAC over the hash: outLength bytes of T1 || T2 || ...; a null
// password counts as empty, iterations of 1 or less give U1 alone.
uint32_t KvPbkdf2(uint32_t hashId, const uint8_t* password, uint32_t passwordLength,
                  const uint8_t* salt, uint32_t saltLength, int32_t iterations, uint8_t* out,
                  uint32_t outLength);

// Key and IV of a PKCS#12 password-based-encryption AlgorithmIdentifier
// (SEQUENCE { OID, SEQUENCE { OCTET STRING salt, INTEGER iterations } }), with the cipher
// (KvSymmAlgId) and mode it names. The PBES1 identifiers of PKCS#5 (DES or RC2 with MD5 or
// SHA-1) share the shape; their key and IV come from PBKDF1 as RFC 8018 has it.
uint32_t KvPKCS12_PBE_keyivgen(const BlkBerTreeTag* algId, const char* password, int32_t* cipher,
                               uint32_t* mode, uint8_t* key, uint32_t* keyLength, uint8_t* iv,
                               uint32_t* ivLength);

// The same for PBES2 with PBKDF2. The prf element is required; the key is as long as the
// cipher's key, and a keyLength parameter that says otherwise is refused.
uint32_t KvPKCS5_v2_PBE_keyivgen(const BlkBerTreeTag* algId, const char* password, int32_t* cipher,
                                 uint32_t* mode, uint8_t* key, uint32_t* keyLength, uint8_t* iv,
                                 uint32_t* ivLength);

// Derives key and IV by whichever scheme algId names, decrypts the element that follows
// algId and removes the PKCS#5 padding. The plaintext is a new block (KvMemFree).
uint32_t innerP7DecryptData(const BlkBerTreeTag* algId, const char* password, uint8_t** out,
                            int32_t* length);
