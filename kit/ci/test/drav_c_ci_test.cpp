// Test commands. 3 runs the randomness suites on the bytes of "raw" and answers the suite's code
// unsigned. 2 makes a software SM2 key pair and prints its public blob; its private key is never
// printed (standard error ends up in logs and terminals), so the pair serves only to see the
// generator work. 2 always answers 0 without data. 1 turns an SM2 key pair delivered as a GM/T
// 0016 enveloped key blob into a PKCS#8 file: the files it writes are new files only their owner
// reads (never one that exists), and the private key is not printed.

#include <openssl/crypto.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "api/drav_c_api.h"
#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_print.h"
#include "base/drav_c_wiped.h"
#include "ci/record/drav_c_ci_answer.h"
#include "ci/record/drav_c_ci_commands.h"
#include "ci/record/drav_c_ci_read.h"
#include "ci/record/drav_c_ci_require.h"
#include "envelope/api/drav_c_envelope.h"
#include "gm/randomness/gm_randomness.h"
#include "softkey/drav_c_fkey.h"
#include "util/drav_c_file.h"
#include "util/drav_c_sm4.h"

namespace {

constexpr uint32_t kFileLimit = 4096;
constexpr size_t kCoordinate = 32;
constexpr size_t kBlobField = 64;
constexpr uint32_t kBlobCipher = 180;  // the blob's ECCCIPHERBLOB with its 16 cipher bytes
constexpr uint32_t kDecryptRoom = 128;
constexpr uint32_t kSoftwareSm4 = 0x401;  // SGD_SM4_ECB, which the kit runs in software

// PrivateKeyInfo { 0, { id-ecPublicKey, SM2 }, OCTET STRING { ECPrivateKey { 1, d,
// [1] BIT STRING 04 || X || Y } } } with d at byte 36, X at 74 and Y at 106.
constexpr unsigned char kP8Head[] = {0x30, 0x81, 0x87, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06,
                                     0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01, 0x06,
                                     0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D,
                                     0x04, 0x6D, 0x30, 0x6B, 0x02, 0x01, 0x01, 0x04, 0x20};
constexpr unsigned char kP8Middle[] = {0xA1, 0x44, 0x03, 0x42, 0x00, 0x04};
constexpr size_t kP8Size = sizeof(kP8Head) + kCoordinate + sizeof(kP8Middle) + 2 * kCoordinate;
static_assert(kP8Size == 138, "the PKCS#8 frame");

struct HandleEnd {
    void operator()(DRAV_HANDLE_ST* handle) const { DRAV_C_Finalize(handle); }
};

// Up to 4,096 bytes of a host file.
uint32_t l_readUpTo(const char* path, CDravWiped* out) {
    uint32_t size = 0;
    if (drav_c_utils_readFile(path, nullptr, &size) != 0 || size == 0 || size > kFileLimit ||
        !out->Allocate(size) || drav_c_utils_readFile(path, out->data(), &size) != 0) {
        return DRAV_E_HOST_FILE_OPEN;
    }
    return DRAV_OK;
}

std::string l_named(const char* stem, const char* suffix) {
    return std::string(stem) + suffix;
}

// X || Y of the blob's public key, then 64 zero bytes, to ".pubkey"; the PKCS#8 frame to
// ".p8_data".
uint32_t l_writeKeyFiles(const char* stem, const ENVELOPEDKEYBLOB& blob, const uint8_t* d) {
    unsigned char xy[2 * kBlobField] = {};
    std::memcpy(xy, blob.PubKey.XCoordinate + kBlobField - kCoordinate, kCoordinate);
    std::memcpy(xy + kCoordinate, blob.PubKey.YCoordinate + kBlobField - kCoordinate, kCoordinate);
    uint32_t rc =
        drav_c_utils_writeNewPrivateFile(l_named(stem, ".pubkey").c_str(), xy, sizeof(xy));
    if (rc != DRAV_OK) {
        return rc;
    }
    CDravWiped p8;
    if (!p8.Allocate(kP8Size)) {
        return DRAV_E_MEMORY;
    }
    uint8_t* p = p8.data();
    std::memcpy(p, kP8Head, sizeof(kP8Head));
    std::memcpy(p + sizeof(kP8Head), d, kCoordinate);
    std::memcpy(p + sizeof(kP8Head) + kCoordinate, kP8Middle, sizeof(kP8Middle));
    std::memcpy(p + sizeof(kP8Head) + kCoordinate + sizeof(kP8Middle), xy, 2 * kCoordinate);
    return drav_c_utils_writeNewPrivateFile(l_named(stem, ".p8_data").c_str(), p8.data(), kP8Size);
}

uint32_t l_p8Data(const DRAV_REQ_PARAM* req) {
    CDravWiped blobBytes;
    CDravWiped wrapper;
    uint32_t rc = l_readUpTo(req->oid, &blobBytes);
    if (rc == DRAV_OK) {
        rc = l_readUpTo(req->pin, &wrapper);
    }
    constexpr size_t kBlobSize = offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob) + kBlobCipher;
    if (rc == DRAV_OK && blobBytes.size() < kBlobSize) {
        rc = drav_c_ci_refuse(req, "oid",
                              "names a file shorter than an enveloped key blob (" +
                                  std::to_string(kBlobSize) + " bytes)");
    }
    if (rc != DRAV_OK) {
        return rc;
    }
    ENVELOPEDKEYBLOB blob;
    std::memcpy(&blob, blobBytes.data(), sizeof(blob));
    FkeyHandedBuffer key;
    if (demofunction(reinterpret_cast<const ECCCIPHERBLOB*>(
                         blobBytes.data() + offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob)),
                     kBlobCipher, wrapper.data(), static_cast<uint32_t>(wrapper.size()), &key.bytes,
                     &key.length) != 0) {
        return DRAV_E_PUBLIC_KEY_OP;
    }
    rc = drav_c_utils_writeNewPrivateFile(l_named(req->pin, ".prikey").c_str(), key.bytes,
                                          key.length);
    if (rc != DRAV_OK) {
        return rc;
    }
    DRAV_HANDLE opened = nullptr;
    const long initialized = DRAV_C_Initialize(&opened, req->usage, req->keySN, 0);
    const std::unique_ptr<DRAV_HANDLE_ST, HandleEnd> handle(opened);
    if (initialized != 0) {
        return static_cast<uint32_t>(initialized);
    }
    CDravWiped d;
    uint32_t dLen = kDecryptRoom;
    if (!d.Allocate(kDecryptRoom)) {
        return DRAV_E_MEMORY;
    }
    // The 32 key bytes are not padded: an SM4-ECB blob, which the kit's cipher export would run
    // in software and unpad, is decrypted here as it stands; other algorithms go to the token.
    rc =
        blob.ulSymmAlgID == kSoftwareSm4
            ? drav_c_utils_decryptNoPading(blob.ulSymmAlgID,
                                           blob.cbEncryptedPriKey + kBlobField - kCoordinate,
                                           kCoordinate, key.bytes, key.length, d.data(), &dLen)
            : static_cast<uint32_t>(DRAV_C_DoSymDecryptWithCryptoDeviceNoPadding(
                  handle.get(), blob.ulSymmAlgID, blob.cbEncryptedPriKey + kBlobField - kCoordinate,
                  kCoordinate, key.bytes, key.length, d.data(), &dLen));
    if (rc != DRAV_OK || dLen != kCoordinate) {
        return rc != DRAV_OK ? rc : DRAV_E_CRYPTO;
    }
    return l_writeKeyFiles(req->pin, blob, d.data());
}

}  // namespace

long l_testGetP8Data(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    const uint32_t rc = drav_c_barrier<uint32_t>(DRAV_E_MEMORY, [&] { return l_p8Data(req); });
    return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
}

long l_testGetECCKeyPair(const DRAV_REQ_PARAM*, DRAV_RES_PARAM* res) {
    drav_c_barrier<int>(0, [] {
        ECCPUBLICKEYBLOB pub;
        FKEY_ECCPRIVATEKEYBLOB pri;
        uint32_t pubLen = 0;
        uint32_t priLen = 0;
        if (_GenECCKeyParforGM(0, 0, &pub, &pubLen, &pri, &priLen) == 0) {
            std::string text;
            if (drav_c_ci_appendBase64(reinterpret_cast<const uint8_t*>(&pub), pubLen, &text)) {
                drav_c_print("\npubkey_b64:%s\n", text.c_str());
            }
        }
        OPENSSL_cleanse(&pri, sizeof(pri));
        return 0;
    });
    return drav_c_ci_reply(res, DRAV_OK, DravCiSign::kSigned);
}

long l_completeRandomnessTest(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    const uint32_t rc = drav_c_barrier<uint32_t>(DRAV_E_MEMORY, [&] {
        CDravWiped bytes;
        const uint32_t decoded = drav_c_ci_readBase64(
            req, drav_c_ci_byLength("raw", req->val, req->valLen), DravCiEmpty::kRefused, &bytes);
        if (decoded != DRAV_OK) {
            return decoded;
        }
        const uint32_t length = static_cast<uint32_t>(bytes.size());
        return req->usage != 0 ? QuickRandomnessTest(bytes.data(), length)
                               : CompleteRandomnessTest(bytes.data(), length);
    });
    return drav_c_ci_reply(res, rc, DravCiSign::kUnsigned);
}
