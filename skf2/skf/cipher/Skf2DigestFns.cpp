// Digests on the host (SM3, SHA-1, SHA-256); SM3 with a signer's ID starts from Z, so that the
// result is the SM2 signature digest of GB/T 32918.2. The token is never touched.
#include <cstring>

#include "skf2/skf/frame/Skf2Call.h"
#include "skf2/skf/frame/Skf2SkfApi.h"

namespace {

constexpr size_t kSm3Len = 32;
constexpr size_t kSha256Len = 32;
constexpr size_t kSha1Len = 20;

// The recommended curve of GB/T 32918.5: a, b and the base point.
constexpr uint8_t kCurve[4][32] = {
    {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00,
     0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC},
    {0x28, 0xE9, 0xFA, 0x9E, 0x9D, 0x9F, 0x5E, 0x34, 0x4D, 0x5A, 0x9E,
     0x4B, 0xCF, 0x65, 0x09, 0xA7, 0xF3, 0x97, 0x89, 0xF5, 0x15, 0xAB,
     0x8F, 0x92, 0xDD, 0xBC, 0xBD, 0x41, 0x4D, 0x94, 0x0E, 0x93},
    {0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19, 0x5F, 0x99, 0x04,
     0x46, 0x6A, 0x39, 0xC9, 0x94, 0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66,
     0x0B, 0xE1, 0x71, 0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74, 0xC7},
    {0xBC, 0x37, 0x36, 0xA2, 0xF4, 0xF6, 0x77, 0x9C, 0x59, 0xBD, 0xCE,
     0xE3, 0x6B, 0x69, 0x21, 0x53, 0xD0, 0xA9, 0x87, 0x7C, 0xC6, 0x2A,
     0x47, 0x40, 0x02, 0xDF, 0x32, 0xE5, 0x21, 0x39, 0xF0, 0xA0},
};

// What is neither SHA-1 nor SM3 counts as SHA-256, which holds because SKF_DigestInit lets no
// fourth algorithm in.
size_t DigestLength(const ZQ_SKF_HANDLE& h) {
    return h.digestAlg == SGD_SHA1 ? kSha1Len : h.digestAlg == SGD_SM3 ? kSm3Len : kSha256Len;
}

// A live digest handle whose digest is not finished yet.
ULONG DigestHandle(HANDLE hHash, ZQ_SKF_HANDLE** h) {
    // The fields of *h may be read only after Skf2Live has accepted the handle. A zero digestAlg
    // means that SKF_DigestInit did not set the handle up, as with a device or key handle.
    SKF2_TRY(Skf2Live(hHash, h));
    if ((*h)->digestAlg == 0 || (*h)->state == SKF2_STATE_DIGEST_DONE) {
        return SAR_INVALIDHANDLEERR;
    }
    return SAR_OK;
}

// An algorithm added to SKF_DigestInit needs its own branch here, in Finish and in DigestLength.
// The fallbacks differ: SHA-1 here and in Finish, SHA-256 in DigestLength.
void Feed(ZQ_SKF_HANDLE* h, const BYTE* data, ULONG len) {
    if (h->digestAlg == SGD_SM3) {
        SM3_Update(&h->sm3, data, len);
    } else if (h->digestAlg == SGD_SHA256) {
        SHA256_Update(&h->sha256, data, len);
    } else {
        SHA1Input(&h->sha1, data, len);
    }
}

// Finishes the digest into `out`, which the caller has checked for room.
void Finish(ZQ_SKF_HANDLE* h, BYTE* out) {
    if (h->digestAlg == SGD_SM3) {
        SM3_Final(&h->sm3, out);
    } else if (h->digestAlg == SGD_SHA256) {
        unsigned int n = 0;
        SHA256_Final(&h->sha256, out, &n);
    } else {
        SHA1Result(&h->sha1, out);
    }
    // From here on DigestHandle refuses the handle, so a finished context is neither fed nor
    // finished again; a new digest needs a new handle.
    h->state = SKF2_STATE_DIGEST_DONE;
}

// The output rule first: a query or a short buffer leaves the handle as it is.
ULONG FinishInto(ZQ_SKF_HANDLE* h, BYTE* out, ULONG* outLen) {
    const size_t n = DigestLength(*h);
    // Both callers have refused a null outLen before this reads it. With SM3, a 20-byte buffer is
    // short of 32 and the context stays open, so the caller can ask again with more room.
    if (out == nullptr || *outLen < n) {
        return Skf2Output(nullptr, n, out, outLen);
    }
    Finish(h, out);
    *outLen = static_cast<ULONG>(n);
    return SAR_OK;
}

// Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA), fed into the SM3 state.
void FeedZ(ZQ_SKF_HANDLE* h) {
    // Z needs a context of its own, because h->sm3 is the message's state and takes in only the
    // finished 32 bytes.
    SM3_CONTEXT z;
    SM3_Init(&z);
    // ENTL is the length of the ID in bits, high byte first: a 16-byte ID gives 128, fed as 00 80.
    const uint16_t entl = static_cast<uint16_t>(h->userIdLen * 8);
    const uint8_t entlBytes[2] = {static_cast<uint8_t>(entl >> 8), static_cast<uint8_t>(entl)};
    SM3_Update(&z, entlBytes, sizeof(entlBytes));
    SM3_Update(&z, h->userId, h->userIdLen);
    // The rows of kCurve are hashed as they stand, so their order (a, b, xG, yG) is part of the
    // result and must not change.
    for (const uint8_t* part : kCurve) {
        SM3_Update(&z, part, 32);
    }
    SM3_Update(&z, h->publicX, sizeof(h->publicX));
    SM3_Update(&z, h->publicY, sizeof(h->publicY));
    uint8_t digest[kSm3Len];
    SM3_Final(&z, digest);
    SM3_Update(&h->sm3, digest, sizeof(digest));
}

}  // namespace

ULONG SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey, unsigned char* pucID,
                     ULONG ulIDLen, HANDLE* phHash) {
    // The refusals that depend on the arguments all come before Skf2NewHandle, so none of them
    // leaves a handle behind. phHash is written last, and the caller then releases the handle with
    // SKF_CloseHandle.
    return Skf2Locked([&]() -> ULONG {
        if (hDev == nullptr || ulIDLen > SKF2_ID_MAX) {
            return SAR_INVALIDHANDLEERR;
        }
        ZQ_SKF_HANDLE* from = nullptr;
        SKF2_TRY(Skf2Live(hDev, &from));
        if ((ulAlgID != SGD_SM3 && ulAlgID != SGD_SHA1 && ulAlgID != SGD_SHA256) ||
            phHash == nullptr || (pucID == nullptr && ulIDLen > 0)) {
            return SAR_INVALIDPARAMERR;
        }
        ZQ_SKF_HANDLE* h = Skf2NewHandle(*from);
        if (h == nullptr) {
            return SAR_MEMORYERR;
        }
        h->digestAlg = ulAlgID;
        // The ID and the public key matter to SM3 only; the other two algorithms ignore them.
        if (ulAlgID == SGD_SM3) {
            h->userIdLen = ulIDLen;
            if (ulIDLen > 0) {
                memcpy(h->userId, pucID, ulIDLen);
            }
            if (pPubKey != nullptr) {
                // The blob's coordinate fields are 64 bytes long with the value at the right, so a
                // 256-bit coordinate is the last 32 bytes.
                memcpy(h->publicX, pPubKey->XCoordinate + 32, 32);
                memcpy(h->publicY, pPubKey->YCoordinate + 32, 32);
                h->publicKeyLen = 64;
            }
            SM3_Init(&h->sm3);
            // FeedZ reads the ID and key stored above and writes into h->sm3, so it must follow
            // both steps. Without an ID no Z goes in and the result is the plain SM3 of the data,
            // even when a public key was given.
            if (ulIDLen > 0) {
                FeedZ(h);
            }
        } else if (ulAlgID == SGD_SHA256) {
            SHA256_Initial(&h->sha256);
        } else {
            SHA1Reset(&h->sha1);
        }
        *phHash = h;
        return SAR_OK;
    });
}

ULONG SKF_Digest(HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData, ULONG* pulHashLen) {
    return Skf2Locked([&]() -> ULONG {
        if (ulDataLen == 0) {
            return SAR_INVALIDHANDLEERR;
        }
        ZQ_SKF_HANDLE* h = nullptr;
        SKF2_TRY(DigestHandle(hHash, &h));
        if (pbData == nullptr || pulHashLen == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        // FinishInto makes the same test, but only after Feed. Without this one, a length query
        // would already have hashed the data, and the repeated call with a real buffer would hash
        // it twice.
        if (pbHashData == nullptr || *pulHashLen < DigestLength(*h)) {
            return Skf2Output(nullptr, DigestLength(*h), pbHashData, pulHashLen);
        }
        // The context is not reset first, so bytes given earlier to SKF_DigestUpdate, and Z if
        // there is one, are part of the result.
        Feed(h, pbData, ulDataLen);
        return FinishInto(h, pbHashData, pulHashLen);
    });
}

ULONG SKF_DigestUpdate(HANDLE hHash, BYTE* pbData, ULONG ulDataLen) {
    return Skf2Locked([&]() -> ULONG {
        if (hHash == nullptr) {
            return SAR_INVALIDHANDLEERR;
        }
        // An empty piece is an error, not a step without effect, so a caller that reads in a loop
        // must skip empty reads.
        if (pbData == nullptr || ulDataLen == 0) {
            return SAR_INVALIDPARAMERR;
        }
        ZQ_SKF_HANDLE* h = nullptr;
        SKF2_TRY(DigestHandle(hHash, &h));
        Feed(h, pbData, ulDataLen);
        return SAR_OK;
    });
}

ULONG SKF_DigestFinal(HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen) {
    return Skf2Locked([&]() -> ULONG {
        ZQ_SKF_HANDLE* h = nullptr;
        SKF2_TRY(DigestHandle(hHash, &h));
        if (pulHashLen == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        // No update is required before this: the digest then covers no message bytes, only Z if an
        // ID was given.
        return FinishInto(h, pHashData, pulHashLen);
    });
}
