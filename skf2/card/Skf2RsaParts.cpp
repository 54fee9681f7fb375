/*
 * Turns the card's component and block commands into yes-or-no steps, picking the separate
 * 2048-bit calls where a length of 256 would not fit the one-byte length argument. A step succeeds
 * only if the exchange did not fail and the card answered SKF2_SW_OK; reads and block operations
 * also require the exact number of bytes back. The key files must already be selected, since
 * nothing here selects them.
 */
#include "skf2/card/Skf2RsaParts.h"

#include "skf2/apdu/Skf2Commands.h"
#include "skf2/apdu/Skf2Exchange.h"

namespace {

constexpr uint8_t kClaVendor = 0x80;
constexpr uint8_t kKeyOperation = 0x40;

bool Ok(int rc, const uint8_t status[2], uint16_t* sw = nullptr) {
    // Filled in before the verdict, so a caller can report the card's status for a step that
    // failed.
    if (sw != nullptr) {
        *sw = Skf2StatusWord(status);
    }
    return rc >= 0 && Skf2StatusWord(status) == SKF2_SW_OK;
}

}  // namespace

int Skf2RsaBytes(uint32_t bits) {
    return bits == 1024 ? 128 : bits == 2048 ? 256 : 0;
}

bool Skf2RsaStorePublic(zr_handle* h, const uint8_t* exponent, const uint8_t* modulus, int bytes) {
    uint8_t status[2] = {};
    if (!Ok(Store_Rsa_Key(h, kClaVendor, SKF2_RSA_PUBLIC_PART, SKF2_RSA_E, SKF2_RSA_EXPONENT_LEN,
                          exponent, status),
            status)) {
        return false;
    }
    // 128 fits the one-byte length, but 256 would be cut to 0. If this step fails, the new
    // exponent stays stored beside the old modulus.
    const int rc = bytes == 256 ? Store_Rsa_Key2048(h, modulus, status)
                                : Store_Rsa_Key(h, kClaVendor, SKF2_RSA_PUBLIC_PART, SKF2_RSA_N,
                                                static_cast<uint8_t>(bytes), modulus, status);
    return Ok(rc, status);
}

bool Skf2RsaStorePrivate(zr_handle* h, const CSP_RSA_PRIVATE_KEY& key, int bytes) {
    const struct {
        uint8_t part;
        const uint8_t* value;
    } parts[] = {{SKF2_RSA_P, key.prime1},
                 {SKF2_RSA_Q, key.prime2},
                 {SKF2_RSA_QINV, key.coefficient},
                 {SKF2_RSA_DP, key.exponent1},
                 {SKF2_RSA_DQ, key.exponent2}};
    for (const auto& p : parts) {
        uint8_t status[2] = {};
        // Half the modulus size is 64 or 128 bytes, so one command form serves both key sizes.
        if (!Ok(Store_Rsa_Key(h, kClaVendor, SKF2_RSA_PRIVATE_PART, p.part,
                              static_cast<uint8_t>(bytes / 2), p.value, status),
                status)) {
            return false;
        }
    }
    return true;
}

bool Skf2RsaReadPart(zr_handle* h, uint8_t p1, uint8_t part, int len, uint8_t* out, uint16_t* sw) {
    uint8_t status[2] = {};
    const int rc = len > 255 ? Get_Rsa_Key2048(h, p1, part, len, out, status)
                             : Get_Rsa_Key(h, kClaVendor, p1, part, nullptr,
                                           static_cast<uint8_t>(len), out, status);
    // A short answer counts as failure even with a good status.
    return Ok(rc, status, sw) && rc == len;
}

bool Skf2RsaBlock(zr_handle* h, bool privateKey, const uint8_t* in, int bytes, uint8_t* out) {
    uint8_t status[2] = {};
    int rc;
    if (bytes == 256) {
        rc = privateKey ? Rsa_Decrypt2048(h, in, out, status) : Rsa_Encrypt2048(h, in, out, status);
    } else {
        const uint8_t lc = static_cast<uint8_t>(bytes);
        rc = privateKey ? Rsa_Decrypt(h, kKeyOperation, lc, in, out, status)
                        : Rsa_Encrypt(h, kKeyOperation, lc, in, out, status);
    }
    return Ok(rc, status) && rc == bytes;
}
