/*
 * Gets a fresh session key from the card in two challenges, and opens an enveloped private key in
 * ECB on the host or the card, reporting failure as false.
 */
#include "skf2/skf/keys/Skf2KeyWork.h"

#include <climits>

#include "skf2/card/Skf2CardCipher.h"
#include "skf2/apdu/Skf2Commands.h"
#include "skf2/apdu/Skf2Exchange.h"
#include "skf2/crypto/Skf2Sm4.h"

namespace {

constexpr uint8_t kChallenge = 8;
constexpr int kUnwrapPiece = 16;

}  // namespace

bool Skf2CardSessionKey(zr_handle* h, uint8_t key[16]) {
    for (int half = 0; half < 2; ++half) {
        uint8_t status[2] = {};
        // Both halves must arrive whole; after false the key may be partly filled.
        if (Get_Challenge(h, kChallenge, key + kChallenge * half, status) != kChallenge ||
            Skf2StatusWord(status) != SKF2_SW_OK) {
            return false;
        }
    }
    return true;
}

bool Skf2OpenEnvelopeEcb(zr_handle* h, uint32_t algId, const uint8_t key[16], const uint8_t* in,
                         size_t n, uint8_t* out) {
    // The cipher calls take int lengths, hence the upper bound.
    if (n == 0 || n % 16 != 0 || n > INT_MAX) {
        return false;
    }
    int outLen = 0;
    const int len = static_cast<int>(n);
    if (algId == SKF2_SGD_SM4_ECB) {
        return SM4Decrypt_ECB(in, len, key, out, &outLen, 0) == 0 && outLen == len;
    }
    const uint8_t alg = algId == SKF2_SGD_SM1_ECB ? SKF2_CARD_SM1 : SKF2_CARD_SSF33;
    // A result of another length counts as a failure.
    return ZQ_SymDecrypt_ECB(h, alg, 0, 0, kUnwrapPiece, key, in, len, out, &outLen) == 0 &&
           outLen == len;
}
