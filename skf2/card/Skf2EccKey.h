#pragma once
// SM2 keys on the card: a container's signing pair (key files 000C/000D) and exchange pair
// (000A/000B), chosen by `usage` (non-zero: signing), and the temporary files 0005/0006 for
// keys the caller supplies. Formats: public key X || Y (64 bytes), private key 32 bytes,
// signature r || s (64), ciphertext of n bytes X || Y || C2 || C3 (n + 96). Digests are
// passed in as they are: nothing here hashes.
//
// Every operation returns 0, or -1 at the first failing step. Where the output may be null,
// only its length is written; otherwise it must hold the length the format gives.

#include <cstdint>

#include "skf2/usb/ZrTransport.h"

constexpr int SKF2_SM2_PUBLIC = 64;
constexpr int SKF2_SM2_PRIVATE = 32;
constexpr int SKF2_SM2_SIGNATURE = 64;
constexpr int SKF2_SM2_CIPHER_OVERHEAD = 96;
constexpr int SKF2_SM2_PLAIN_MAX = 160;  // the most the card encrypts at once
constexpr int SKF2_AGREED_KEY = 16;
constexpr int SKF2_AGREE_IDS_MAX = 306;  // both IDs together

int ZQ_GenerateEccKey(zr_handle* h, int usage, uint8_t* pub, int* pubLen);
// A temporary pair, both halves given out.
int ZQ_GenerateTempEccKey(zr_handle* h, uint8_t* pub, int* pubLen, uint8_t* priv, int* privLen);
int ZQ_ImportEccKey(zr_handle* h, int usage, const uint8_t* pub, int pubLen, const uint8_t* priv,
                    int privLen);
int ZQ_ExportPubEccKey(zr_handle* h, int usage, uint8_t* pub, int* pubLen);
int ZQ_PrivateEccDecrypt(zr_handle* h, int usage, const uint8_t* cipher, int cipherLen,
                         uint8_t* out, int* outLen);
// Signs with the signing key (000D, whatever the container's usage).
int ZQ_PrivateEccSign(zr_handle* h, const uint8_t* digest, int digestLen, uint8_t* out,
                      int* outLen);

// Outside keys, loaded into the temporary files.
int ZQ_TempPrivateEccSign(zr_handle* h, const uint8_t* priv, int privLen, const uint8_t* digest,
                          int digestLen, uint8_t* out, int* outLen);
// 0 when the signature verifies. A failing step prints one line with the status to standard
// output.
int ZQ_TempPublicEccVerify(zr_handle* h, const uint8_t* pub, int pubLen, const uint8_t* digest,
                           int digestLen, const uint8_t* sig, int sigLen);
// At most SKF2_SM2_PLAIN_MAX bytes of plaintext.
int ZQ_TempPublicEccEncrypt(zr_handle* h, const uint8_t* pub, int pubLen, const uint8_t* plain,
                            int plainLen, uint8_t* out, int* outLen);
int ZQ_TempPrivateEccDecrypt(zr_handle* h, const uint8_t* priv, int privLen, const uint8_t* cipher,
                             int cipherLen, uint8_t* out, int* outLen);

// SM2 key agreement (GM/T 0003) with the container's signing key: the card derives a 16-byte
// session key from both IDs (each side passes its own ID first and the peer's second), the
// peer's public and temporary public keys and our temporary pair (only X of its public key is
// sent). ZQ_GenerateAgreeKey serves the initiator, ZQ_GenerateAgreeKey_Ex the responder. The
// first argument is not used. Both IDs together may have at most SKF2_AGREE_IDS_MAX bytes.
int ZQ_GenerateAgreeKey(zr_handle* h, int unused, const uint8_t* id1, int id1Len,
                        const uint8_t* ownTempPub, const uint8_t* ownTempPriv, const uint8_t* id2,
                        int id2Len, const uint8_t* peerPub, const uint8_t* peerTempPub,
                        uint8_t* key, int* keyLen);
int ZQ_GenerateAgreeKey_Ex(zr_handle* h, int unused, const uint8_t* id1, int id1Len,
                           const uint8_t* ownTempPub, const uint8_t* ownTempPriv,
                           const uint8_t* id2, int id2Len, const uint8_t* peerPub,
                           const uint8_t* peerTempPub, uint8_t* key, int* keyLen);
