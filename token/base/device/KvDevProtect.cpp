// Protected APDUs of the secure channel and the exchange that carries them.

#include <cstring>
#include <vector>

#include "platform/base/KvResult.h"
#include "crypto/symm/KvSymm.h"
#include "platform/base/KvWiped.h"
#include "base/device/KvDevSecure.h"
#include "base/usb/KvLinkAnswer.h"

namespace {

constexpr uint8_t kProtectedHeader[4] = {0x80, 0x33, 0x53, 0x4D};
constexpr uint32_t kMaxCommand = 65535 - 8 - 16;  // Lc of the protected form must fit 16 bits

uint32_t AlgOf(uint32_t mode) {
    return mode == KV_DEV_MODE_SM2 ? KV_SYMM_SM4 : KV_SYMM_3DES_2KEY;
}

uint32_t BlockOf(uint32_t mode) {
    return mode == KV_DEV_MODE_SM2 ? 16 : 8;
}

}  // namespace

uint32_t KvDevProtect(const KvDevSession* session, uint32_t mode, const uint8_t* command,
                      uint32_t length, uint8_t* out, uint32_t* outLength) {
    if (length == 0 || length > kMaxCommand) {
        return KV_ERR_DEV_BAD_ARG;
    }
    const uint32_t block = BlockOf(mode);
    const uint32_t pad = (block - length % block) % block;
    const uint32_t lc = 8 + length + pad;
    uint32_t pos = 0;
    std::memcpy(out, kProtectedHeader, 4);
    pos = 4;
    if (lc <= 255) {
        out[pos++] = static_cast<uint8_t>(lc);
    } else {
        out[pos++] = 0x00;
        out[pos++] = static_cast<uint8_t>(lc >> 8);
        out[pos++] = static_cast<uint8_t>(lc);
    }
    const uint8_t padField[4] = {0, 0, 0, static_cast<uint8_t>(pad)};
    std::memcpy(out + pos, padField, 4);
    std::memcpy(out + pos + 4, session->id, 4);
    pos += 8;
    uint8_t* body = out + pos;
    std::memcpy(body, command, length);
    if (pad > 0) {
        body[length] = 0x80;
        std::memset(body + length + 1, 0, pad - 1);
    }
    uint32_t encLength = length + pad;
    const uint32_t rc =
        KvSymmEncEcb(AlgOf(mode), session->key, body, length + pad, body, &encLength);
    if (rc != KV_OK) {
        KvMemSafeClear(body, length + pad);
        return rc;
    }
    *outLength = pos + encLength;
    return KV_OK;
}

namespace {

// The body of KvDevUnprotect: *dataLength is the caller's room on entry and, once the answer
// decoded, its data length.
uint32_t Decode(const KvDevSession* session, uint32_t mode, const uint8_t* answer, uint32_t length,
                uint8_t* response, uint32_t* dataLength, bool* decoded) {
    const uint32_t block = BlockOf(mode);
    if (length % block != 0 || length > KV_DEV_SC_ANSWER_MAX) {
        return KV_ERR_SC_BAD_LENGTH;
    }
    if (length < 3) {
        return KV_ERR_SW_SESSION_BAD;
    }
    KvWipedArray<KV_DEV_SC_ANSWER_MAX> plain;
    uint32_t plainLength = length;
    const uint32_t rc =
        KvSymmDecEcb(AlgOf(mode), session->key, answer, length, plain.data(), &plainLength);
    if (rc != KV_OK || plainLength != length) {
        return KV_ERR_SW_SESSION_BAD;
    }
    // The padding only fills the last block, and reads 80 00.. like the command's.
    const uint32_t pad = plain.data()[0];
    if (pad >= block || pad > length - 3) {
        return KV_ERR_SW_SESSION_BAD;
    }
    const uint8_t* padding = plain.data() + length - pad;
    for (uint32_t i = 0; i < pad; ++i) {
        if (padding[i] != (i == 0 ? 0x80 : 0x00)) {
            return KV_ERR_SW_SESSION_BAD;
        }
    }
    const uint32_t n = length - pad - 3;
    const uint32_t status = KvUsb::KvStatusWordResult(plain.data()[1 + n], plain.data()[2 + n]);
    if (status == KV_ERR_SW_SESSION_BAD || status == KV_ERR_SC_BAD_LENGTH) {
        // The card's own word for a broken session or answer, sealed inside the answer: refused
        // as one, so a caller can rely on such a result carrying no data.
        return status;
    }
    if (response != nullptr) {
        if (*dataLength < n) {
            return KV_ERR_BUFFER_TOO_SMALL;
        }
        std::memcpy(response, plain.data() + 1, n);
    }
    *dataLength = n;
    *decoded = true;
    return status;
}

}  // namespace

uint32_t KvDevUnprotect(const KvDevSession* session, uint32_t mode, const uint8_t* answer,
                        uint32_t length, uint8_t* response, uint32_t* responseLength) {
    bool decoded = false;
    if (response == nullptr || responseLength == nullptr) {
        uint32_t ignored = 0;
        return Decode(session, mode, answer, length, nullptr, &ignored, &decoded);
    }
    uint32_t n = *responseLength;
    const uint32_t rc = Decode(session, mode, answer, length, response, &n, &decoded);
    *responseLength = decoded ? n : 0;
    return rc;
}

uint32_t KvDevSecureTransmit(const KvApduLink* link, KvDevSession* session, uint32_t mode,
                             const uint8_t* command, uint32_t length, uint8_t* response,
                             uint32_t* responseLength) {
    const bool wantData = response != nullptr && responseLength != nullptr;
    const uint32_t capacity = wantData ? *responseLength : 0;
    if (responseLength != nullptr) {
        *responseLength = 0;
    }
    if (mode < KV_DEV_MODE_RSA_SIGNED || mode > KV_DEV_MODE_SM2) {
        return KV_ERR_DEV_BAD_ARG;
    }
    if (command == nullptr || length == 0) {
        return KV_ERR_DEV_BAD_ARG;
    }
    const KvApduLink plainLink = {link->transmit, link->split, link->channel, KV_DEV_MODE_PLAIN};
    if ((session->flags & KV_DEV_SESSION_ESTABLISHED) == 0) {
        const uint32_t rc = KvDevNegotiate(&plainLink, mode, session);
        if (rc != KV_OK) {
            return rc;
        }
    }
    std::vector<uint8_t> wrapped;
    const uint8_t* out = command;
    uint32_t outLength = length;
    uint32_t waitMs = 0;
    if (!KvUsb::KvIsPseudoCommand(command, length, &waitMs)) {
        wrapped.resize(length + 32);
        uint32_t rc = KvDevProtect(session, mode, command, length, wrapped.data(), &outLength);
        if (rc != KV_OK) {
            return rc;
        }
        out = wrapped.data();
    }
    std::vector<uint8_t> answer(KV_DEV_SC_ANSWER_MAX);
    uint32_t answerLength = KV_DEV_SC_ANSWER_MAX;
    uint32_t rc = KvApduTransmit(&plainLink, out, outLength, answer.data(), &answerLength);
    if ((rc & 0x6A80u) == 0x6A80u) {
        return KV_ERR_SW_SESSION_EXPIRED;
    }
    if (rc != KV_OK) {
        return rc;
    }
    if (wantData) {
        *responseLength = capacity;
    }
    rc = KvDevUnprotect(session, mode, answer.data(), answerLength, response, responseLength);
    KvMemSafeClear(answer.data(), answerLength);
    return rc;
}
