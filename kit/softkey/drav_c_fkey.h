#pragma once
// The software key: RSA and SM2 keys held by the application, not by a token. Nothing is kept
// between calls: a key pair is handed out in DER (the SM2 public key as its 65-byte point
// 04 || X || Y), and every operation gets the DER private key back. Private keys are read with
// OpenSSL's automatic decoder, so any DER private-key form it accepts works.
//
// Results: 0; FKEY_E_FAILED, the general failure; FKEY_E_NOT_RSA when data preparation is asked
// for a key that is not RSA; -1 where a function says so; a kit code where a kit service fails.
// Buffers handed out (pointers to new buffers) are released by the caller with OPENSSL_free
// (DRAV_C_MALLOC_FREE); fixed-size outputs go into caller buffers of the sizes given. Nothing
// is written to an output on failure.

#include <openssl/crypto.h>

#include <cstdint>

#include "drav_export.h"
#include "gmt0016/gmt0016.h"

constexpr uint32_t FKEY_E_FAILED = 0x0A000005;
constexpr uint32_t FKEY_E_NOT_RSA = 0x0A000006;

constexpr uint32_t FKEY_KEY_RSA = 1;

// GM/T 0016 ECCPRIVATEKEYBLOB: the scalar right-aligned in a 64-byte field.
using FKEY_ECCPRIVATEKEYBLOB = ECCPRIVATEKEYBLOB;
// A buffer a key generator handed out, owned by the kit's own callers: cleared and released
// when it goes, as it may hold a private key.
struct FkeyHandedBuffer {
    FkeyHandedBuffer() = default;
    ~FkeyHandedBuffer() { OPENSSL_clear_free(bytes, length); }
    FkeyHandedBuffer(const FkeyHandedBuffer&) = delete;
    FkeyHandedBuffer& operator=(const FkeyHandedBuffer&) = delete;
    unsigned char* bytes = nullptr;
    uint32_t length = 0;
};

// The buffer callers give _DataOnPretreatment, and the DigestInfo's room within it.
constexpr uint32_t FKEY_PREPARED_BUFFER = 1024;

// An RSA key pair of `bits` bits with the public exponent 65537: DER RSAPublicKey and DER
// RSAPrivateKey in new buffers.
DRAV_EXPORT long _GenRSAKeyPair(uint32_t reserved, uint32_t bits, unsigned char** pub,
                                uint32_t* pubLen, unsigned char** pri, uint32_t* priLen);

// An SM2 key pair: the 65-byte point and the DER ECPrivateKey (with the curve and the public
// key) in new buffers.
DRAV_EXPORT long _GenECCKeyPair(uint32_t reserved1, uint32_t reserved2, unsigned char** pub,
                                uint32_t* pubLen, unsigned char** pri, uint32_t* priLen);

// An SM2 key pair into GM/T 0016 blobs (BitLen 256, values right-aligned in their 64-byte
// fields): *pubLen = 132, *priLen = 68. The private key is not printed.
DRAV_EXPORT long _GenECCKeyParforGM(uint32_t reserved1, uint32_t reserved2, ECCPUBLICKEYBLOB* pub,
                                    uint32_t* pubLen, FKEY_ECCPRIVATEKEYBLOB* pri,
                                    uint32_t* priLen);

// The PKCS#1 DigestInfo of the data's digest by alg & 0xFFFF (the kit's digest codes) into out
// (FKEY_PREPARED_BUFFER bytes), its length into *outLen. keyType other than 1: FKEY_E_NOT_RSA; a
// digest or encoding failure: that service's code.
DRAV_EXPORT long _DataOnPretreatment(const unsigned char* data, uint32_t len, unsigned char* out,
                                     uint32_t* outLen, uint32_t keyType, uint32_t alg);

// The RSA PKCS#1 v1.5 signature of prepared bytes (a DigestInfo) with the DER private key into
// sig (room for the modulus): 0, or -1 when the key does not decode or the signing fails.
DRAV_EXPORT long l_doRSASignHash(const unsigned char* pri, uint32_t priLen, const unsigned char* in,
                                 uint32_t inLen, unsigned char* sig, uint32_t* sigLen);

// The DER SubjectPublicKeyInfo of the RSA private key's public half into out (2,048 bytes).
DRAV_EXPORT long l_exportRSAPublicKeyFromExternalKeyOutASN1(const unsigned char* pri,
                                                            uint32_t priLen, unsigned char* out,
                                                            uint32_t* outLen);

// The RSA public key as a GM/T 0016 blob: AlgID 0x00010000, BitLen, the modulus and exponent
// bytes from the start of their fields; *len = 268. Moduli above 2,048 bits do not fit the
// blob: FKEY_E_FAILED.
DRAV_EXPORT long l_exportRSAPublicKeyFromExternalKey(const unsigned char* pri, uint32_t priLen,
                                                     RSAPUBLICKEYBLOB* blob, uint32_t* len);

// RSA PKCS#1 v1.5 decryption with the DER private key into a new buffer.
DRAV_EXPORT long _GenRSASessionKey(const unsigned char* pri, uint32_t priLen,
                                   const unsigned char* cipher, uint32_t cipherLen,
                                   unsigned char** plain, uint32_t* plainLen);

// SM2 decryption of a GM/T 0016 cipher blob (blobLen covers the header and CipherLen cipher
// bytes) with the DER SM2 private key into a new buffer of CipherLen bytes. demofunction also
// reports the length.
DRAV_EXPORT long _GenECCSessionKey(const unsigned char* pri, uint32_t priLen,
                                   const ECCCIPHERBLOB* blob, uint32_t blobLen,
                                   unsigned char** plain);
DRAV_EXPORT long demofunction(const ECCCIPHERBLOB* blob, uint32_t blobLen, const unsigned char* pri,
                              uint32_t priLen, unsigned char** plain, uint32_t* plainLen);

// The DER PKCS#10 request for the RSA private key, subject from the DN text ("/C=CN/O=x/CN=y"),
// signed sha256WithRSAEncryption, into out (4,096 bytes). 0x82080042 when it cannot be encoded
// or does not fit; the signing step's code otherwise. The SM2 form does nothing: FKEY_E_FAILED.
DRAV_EXPORT long _GenRsaPKCS10WithDN(const char* dn, const unsigned char* pri, uint32_t priLen,
                                     unsigned char* out, uint32_t* outLen);
DRAV_EXPORT long _GenSm2PKCS10WithDN(const char* dn, const unsigned char* pri, uint32_t priLen,
                                     unsigned char* out, uint32_t* outLen);

// The 65-byte point of a DER SM2 private key into out: -1 when the key is not EC.
DRAV_EXPORT long l_exportSM2PublicKeyFromExternalKey(const unsigned char* pri, uint32_t priLen,
                                                     unsigned char* out, uint32_t* outLen);

// The SM2 signature of a 32-byte digest e (already SM3(Z || M)) with the DER SM2 private key:
// r and s right-aligned in the blob's fields. 0 or -1.
DRAV_EXPORT long l_doSM2SignHash(const unsigned char* pri, uint32_t priLen,
                                 const unsigned char* digest, uint32_t len, ECCSIGNATUREBLOB* sig);

// Upper-case hexadecimal text, two characters a byte, no NUL: -1 when *outLen < 2 x len.
DRAV_EXPORT long l_hex2ascii(const unsigned char* in, uint32_t len, char* out, uint32_t* outLen);

// 1 when the host file exists, else 0.
DRAV_EXPORT long isHasFile(const char* path);

// The whole host file into buf (null: the size only into *len): 0, or all ones (as a u32)
// when it cannot be opened or fully read.
DRAV_EXPORT uint32_t l_readFile(const char* path, unsigned char* buf, uint32_t* len);

// Entry points applications of the software device link against: they do nothing.
DRAV_EXPORT long QZKEY_EnumDev(void* reserved1, void* reserved2);
DRAV_EXPORT long SKF_CancelWaitForDevEvent();
