#pragma once
// PKCS#12 files (RFC 7292): the password MAC, the AuthenticatedSafe with plain and
// password-encrypted SafeContents, key bags and shrouded key bags (PKCS#8 keys for RSA, SM2
// and the named curves), and certificate bags. The key and the certificate taken are those
// that carry a localKeyID attribute.
//
// A wrong password shows as a MAC mismatch (0xE0600003) before anything is decrypted. Shape
// errors give 0xE0600003, unsupported bag types and curves 0xE0600013. The key record may be
// partly written when a later step fails.

#include <cstdint>

#include "crypto/asym/KvAsymKey.h"
#include "platform/encoding/KvBer.h"

// Found flags of PKCS12_parse_bag.
constexpr int32_t KV_P12_FOUND_KEY = 1;
constexpr int32_t KV_P12_FOUND_CERT = 2;

// Reads the file: the private key into the record and the certificate by the output-buffer
// convention of KvMem.h.
uint32_t KvPfxParse(const char* path, const char* password, BlkAsymKeyTag* key, uint8_t* cert,
                    uint32_t* certLength);
// The same on the bytes of a file.
uint32_t KvPfxParseData(const uint8_t* der, uint32_t length, const char* password,
                        BlkAsymKeyTag* key, uint8_t* cert, uint32_t* certLength);

// 0 when the macData matches the data of the authSafe ContentInfo under the password (of
// passwordLength bytes; 0 means no password bytes at all), else 0xE0600003.
uint32_t PKCS12_verify_mac(const BlkBerTreeTag* authSafe, const BlkBerTreeTag* macData,
                           const char* password, int32_t passwordLength);

// Examines every SafeBag of a SafeContents in order: a key bag or shrouded key bag with
// localKeyID fills the key record (found bit KV_P12_FOUND_KEY); an X.509 certificate bag with
// localKeyID replaces *cert with a new block (KvMemFree) holding the certificate
// (KV_P12_FOUND_CERT); a safeContentsBag is examined in turn. The first error ends it.
uint32_t PKCS12_parse_bag(const BlkBerTreeTag* safeContents, const char* password,
                          BlkAsymKeyTag* key, uint8_t** cert, int32_t* certLength, int32_t* found);

// An unencrypted PKCS#8 PrivateKeyInfo: RSA, SM2, or a curve of the curve table named by its
// identifier or by explicit prime-field parameters. The public point of a curve key is
// computed from d.
uint32_t PKCS8_parse_prikey(const BlkBerTreeTag* privateKeyInfo, BlkAsymKeyTag* key);
