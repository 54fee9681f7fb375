#pragma once
// Digests by the kit's algorithm codes (one bit each): 1 SM3, 2 SHA-1, 4 SHA-256, 8 SHA-384,
// 16 SHA-512, and MD5 as 128 in the default build but 32 in the second build (its build's
// drav_c_profileMd5Code(), read at run time, so that this layer is the same in both builds). Each
// digest is reported with its OpenSSL NID. And the RSA DigestInfo that a token signs.

#include <cstdint>

constexpr uint32_t DRAV_DIGEST_SM3 = 1;
constexpr uint32_t DRAV_DIGEST_SHA1 = 2;
constexpr uint32_t DRAV_DIGEST_SHA256 = 4;
constexpr uint32_t DRAV_DIGEST_SHA384 = 8;
constexpr uint32_t DRAV_DIGEST_SHA512 = 16;

// The digest of data (length > 0) by the code into digest by the output rule: a null digest asks
// for its size (and hashes nothing, so it also tells cheaply whether the code and data would be
// taken); a short capacity gives DRAV_E_BUFFER_TOO_SMALL with the length word unchanged. The NID
// is reported in every case past the code check; an unknown code or empty data gives
// DRAV_E_DIGEST.
uint32_t drav_c_utils_digest(int32_t code, const unsigned char* data, uint32_t length,
                             unsigned char* digest, uint32_t* digestLength, uint32_t* nid);

// The digest of a whole host file, read in 4 MiB pieces up to the size it had when opened (only
// a regular file: util/drav_c_file.h). A zero capacity is the size query.
// DRAV_E_INVALID_ARGUMENT for a null path, DRAV_E_CRYPTO for an unknown code or a digest
// failure (as the kit has always answered), DRAV_E_HOST_FILE_OPEN (also for a FIFO, a device or
// a folder), DRAV_E_MEMORY.
uint32_t drav_c_utils_digestWithFilePath(const char* path, uint32_t code, unsigned char* digest,
                                         uint32_t* digestLength, uint32_t* nid);

// Replaces the digest at the start of buffer by its DER DigestInfo (the NID's algorithm with
// NULL parameters, then the digest) and writes its length. The buffer must hold the DigestInfo,
// which is at most 117 bytes: -1 when the NID has no OID or the encoding would be longer.
int drav_c_utils_RSAsignpad(unsigned char* buffer, int nid, uint32_t digestLength,
                            uint64_t* infoLength);
