// The vendor RSA envelope: 256 bytes of RSA-2048 PKCS#1 v1.5 ciphertext of a 16-byte key, then
// the data encrypted with that key by an algorithm agreed outside the envelope.

#include <openssl/rand.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "api/drav_c_area.h"
#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_output.h"
#include "base/drav_c_wiped.h"
#include "cfg/drav_c_skf_traits.h"
#include "envelope/api/drav_c_envelope.h"
#include "envelope/codec/envelope_keys.h"
#include "token/keys/vlto_gm_skf_keys.h"
#include "token/sign/vlto_gm_skf_sign.h"

namespace {

// The length covers the key drawn at random, the wrapped plaintext and the key handed to the
// cipher, so every envelope written here depends on it.
constexpr uint32_t kKeyLength = 16;

using KeyWrapper = uint32_t (*)(const unsigned char*, uint32_t, const unsigned char*, uint32_t,
                                std::vector<unsigned char>&);

// The envelope of data under key: the wrapped key (which must be one RSA-2048 block), then the
// data encrypted by the handle's cipher (software only without a handle), straight into its
// place in the caller's buffer.
long l_seal(DRAV_HANDLE handle, KeyWrapper wrap, const unsigned char* recipient,
            uint32_t recipientLength, uint32_t algorithm, const CDravWiped& key,
            const unsigned char* data, uint32_t dataLength, unsigned char* out,
            uint32_t* outLength) {
    // The key is wrapped before anything else, even for a size query, so a bad recipient is
    // reported already when the caller asks for the length.
    std::vector<unsigned char> wrapped;
    if (uint32_t rc = wrap(recipient, recipientLength, key.data(), kKeyLength, wrapped)) {
        return rc;
    }
    // The RSA block is as long as the modulus: an RSA-4096 key would give 512 bytes. The opening
    // side splits the envelope at the fixed offset DRAV_VELTO_KEY_BLOCK and could not find the
    // data behind such a block.
    if (wrapped.size() != DRAV_VELTO_KEY_BLOCK) {
        return DRAV_E_PUBLIC_KEY_OP;
    }
    uint32_t cipherLength = 0;
    // The first pass has a null output and only asks for the ciphertext length. With algorithm
    // 1025, 20 bytes of data are padded to 32, which makes an envelope of 256 + 32 = 288 bytes.
    if (long rc = DRAV_C_DoSymEncryptWithCryptoDevice(
            handle, algorithm, data, dataLength, key.data(), kKeyLength, nullptr, &cipherLength)) {
        return rc;
    }
    // Added in 64 bits because a 32-bit sum could wrap: 0xFFFFFF80 + 256 would come out as 128 and
    // pass the capacity check below.
    const uint64_t total = uint64_t{DRAV_VELTO_KEY_BLOCK} + cipherLength;
    if (total > UINT32_MAX) {
        return DRAV_E_MEMORY;
    }
    if (out == nullptr || *outLength < total) {
        // The size query or a short buffer: the output rule writes the length only.
        return drav_c_putBytes(nullptr, static_cast<size_t>(total), out, outLength);
    }
    // cipherLength still holds the size from the query and now serves as the capacity of the space
    // behind the key block, which the check above has shown to exist.
    if (long rc = DRAV_C_DoSymEncryptWithCryptoDevice(handle, algorithm, data, dataLength,
                                                      key.data(), kKeyLength,
                                                      out + DRAV_VELTO_KEY_BLOCK, &cipherLength)) {
        return rc;
    }
    // The key block and the length are written last, so when the cipher fails the first 256 bytes
    // of out and *outLength keep what the caller had there.
    std::memcpy(out, wrapped.data(), DRAV_VELTO_KEY_BLOCK);
    *outLength = DRAV_VELTO_KEY_BLOCK + cipherLength;
    return DRAV_OK;
}

// The token is used only when the handle carries a context; otherwise the key comes from OpenSSL.
// Each call draws a new key, so a size query and the call that follows agree in length but not in
// bytes.
long l_encodeWithDevice(DRAV_HANDLE handle, const unsigned char* cert, uint32_t certLength,
                        uint32_t algorithm, const unsigned char* data, uint32_t dataLength,
                        unsigned char* out, uint32_t* outLength) {
    CDravWiped key;
    if (!key.Allocate(kKeyLength)) {
        return DRAV_E_MEMORY;
    }
    const bool token = handle != nullptr && handle->ctx != nullptr;
    if (token) {
        // An error of the token's generator goes back to the caller as it is; there is no fallback
        // to OpenSSL's generator.
        if (long rc = GM_SKF_CTX_GenRandom(handle->ctx, kKeyLength, key.data())) {
            return rc;
        }
    } else if (RAND_bytes(key.data(), kKeyLength) != 1) {
        return DRAV_E_CRYPTO;
    }
    // A handle without a context is passed on as null, which leaves only the software algorithms.
    // The wrapper chosen here takes a DER certificate and no PEM key.
    return l_seal(token ? handle : nullptr, drav_c_env_rsaEncryptWithCert, cert, certLength,
                  algorithm, key, data, dataLength, out, outLength);
}

// Works without a token throughout: l_seal gets a null handle, and the wrapper also accepts a PEM
// public key.
long l_encode(const unsigned char* recipient, uint32_t recipientLength, uint32_t algorithm,
              const unsigned char* data, uint32_t dataLength, unsigned char* out,
              uint32_t* outLength) {
    CDravWiped key;
    if (!key.Allocate(kKeyLength)) {
        return DRAV_E_MEMORY;
    }
    // RAND_bytes can report failure as 0 or as -1, so only the value 1 counts as success.
    if (RAND_bytes(key.data(), kKeyLength) != 1) {
        return DRAV_E_CRYPTO;
    }
    return l_seal(nullptr, drav_c_env_rsaEncryptWithCertOrPem, recipient, recipientLength,
                  algorithm, key, data, dataLength, out, outLength);
}

// The data after the key block decrypted with key into the caller's buffer.
long l_open(DRAV_HANDLE handle, uint32_t algorithm, const unsigned char* envelope, uint32_t length,
            const CDravWiped& key, unsigned char* out, uint32_t* outLength) {
    // The subtraction needs length to be above DRAV_VELTO_KEY_BLOCK, which both callers check
    // first; a smaller value would wrap to a huge length. For 288 bytes it leaves 32 bytes of
    // ciphertext. The key length is whatever the RSA decryption produced, not a fixed 16.
    return DRAV_C_DoSymDecryptWithCryptoDevice(handle, algorithm, envelope + DRAV_VELTO_KEY_BLOCK,
                                               length - DRAV_VELTO_KEY_BLOCK, key.data(),
                                               static_cast<uint32_t>(key.size()), out, outLength);
}

// The order is context, arguments, area, PIN, library support, RSA decryption, then data. A
// missing context is thus reported even when the arguments are bad too.
long l_decodeWithDevice(DRAV_HANDLE handle, const char* pin, uint32_t algorithm,
                        const unsigned char* envelope, uint32_t length, unsigned char* out,
                        uint32_t* outLength) {
    CDravTokenOp op(handle);
    if (!op.HasContext()) {
        return DRAV_MISSING;
    }
    // The smallest length accepted is 257, one byte of data behind the key block. A null out
    // passes, since the cipher call treats it as a size query.
    if (envelope == nullptr || length <= DRAV_VELTO_KEY_BLOCK || outLength == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    if (long rc = op.Open(DRAV_USAGE_RSA_SIGN)) {
        return rc;
    }
    if (long rc = op.VerifyPin(pin)) {
        return rc;
    }
    // The variable starts at 0, so a query that does not set it counts as no support.
    uint32_t extension = 0;
    GM_SKF_CTX_IsExt4SKF(op.Context(), &extension);
    // Either ability is enough. With neither, there is no way to get the bare key out of the
    // block, and the call stops before any decryption.
    if (extension == 0 && !drav_c_skfTraits(op.Context()->type).rsaDecryptRemovesPadding) {
        return DRAV_MISSING;
    }
    // The buffer has the size of the whole RSA block, because the length of the key is known only
    // after decryption.
    CDravWiped key;
    if (!key.Allocate(DRAV_VELTO_KEY_BLOCK)) {
        return DRAV_E_MEMORY;
    }
    uint32_t keyLength = DRAV_VELTO_KEY_BLOCK;
    if (long rc = GM_SKF_CTX_DoAsymDec(op.Context(), envelope, DRAV_VELTO_KEY_BLOCK, 1, key.data(),
                                       &keyLength)) {
        return rc;
    }
    // l_open takes the key length from size(), so the key is cut to its real length first: 16
    // bytes out of the 256 allocated, for an envelope made by l_seal.
    CDravWiped exact;
    if (!exact.Assign(key.data(), keyLength)) {
        return DRAV_E_MEMORY;
    }
    // The handle goes along so that an algorithm the software does not run can still be decrypted
    // in the token.
    return l_open(handle, algorithm, envelope, length, exact, out, outLength);
}

long l_decode(const unsigned char* pem, uint32_t pemLength, const char* password,
              uint32_t algorithm, const unsigned char* envelope, uint32_t length,
              unsigned char* out, uint32_t* outLength) {
    // Checked before the RSA step because both that step and l_open rely on a full key block with
    // data behind it.
    if (envelope == nullptr || length <= DRAV_VELTO_KEY_BLOCK || outLength == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    // Left empty here: the decryption sizes it to the exact plaintext, so no trimming is needed as
    // in l_decodeWithDevice.
    CDravWiped key;
    if (uint32_t rc = drav_c_env_rsaDecryptWithPkcs8(pem, pemLength, password, envelope,
                                                     DRAV_VELTO_KEY_BLOCK, key)) {
        return rc;
    }
    return l_open(nullptr, algorithm, envelope, length, key, out, outLength);
}

}  // namespace

// The work runs inside the barrier because the vector used in l_seal can throw std::bad_alloc, and
// this function is called through a C interface.
long DRAV_C_EncodeRsaVeltoEnveloperWithCryptoDevice(DRAV_HANDLE handle, const unsigned char* cert,
                                                    uint32_t certLength, uint32_t algorithm,
                                                    const unsigned char* data, uint32_t dataLength,
                                                    unsigned char* out, uint32_t* outLength) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return l_encodeWithDevice(handle, cert, certLength, algorithm, data, dataLength, out,
                                  outLength);
    });
}

long DRAV_C_EncodeRsaVeltoEnveloper(const unsigned char* recipient, uint32_t recipientLength,
                                    uint32_t algorithm, const unsigned char* data,
                                    uint32_t dataLength, unsigned char* out, uint32_t* outLength) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return l_encode(recipient, recipientLength, algorithm, data, dataLength, out, outLength);
    });
}

long DRAV_C_DecodeRsaVeltoEnveloperWithCryptoDevice(DRAV_HANDLE handle, const char* pin,
                                                    uint32_t algorithm,
                                                    const unsigned char* envelope, uint32_t length,
                                                    unsigned char* out, uint32_t* outLength) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return l_decodeWithDevice(handle, pin, algorithm, envelope, length, out, outLength);
    });
}

long DRAV_C_DecodeRsaVeltoEnveloper(const unsigned char* pem, uint32_t pemLength,
                                    const char* password, uint32_t algorithm,
                                    const unsigned char* envelope, uint32_t length,
                                    unsigned char* out, uint32_t* outLength) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return l_decode(pem, pemLength, password, algorithm, envelope, length, out, outLength);
    });
}
