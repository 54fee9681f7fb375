// Entries 32 and 33: encryption with a container's public key (on the host) and decryption
// with its private key (on the token).

#include "crypto/rand/KvPadding.h"
#include "platform/base/KvResult.h"
#include "driver/ctx/app/KvTokAppEntries.h"
#include "driver/ops/keys/KvTokKeys.h"
#include "slot/keys/SlotCntFrame.h"
#include "slot/keys/SlotKeys.h"
#include "slot/keys/SlotSm2Recovery.h"

namespace {

// Encrypts with a container's public key and decrypts with its private key through the token
// driver. Each entry leases the container for the whole call and splits mode into a low byte for
// the driver and the KV_SLOT_ASYM_RAW flag. Decryption goes through a work buffer, because an SM2
// attempt may have to be repeated with reordered input and an RSA result may still carry padding
// that is removed on the host.
constexpr uint32_t kModeTokenBits = 0xFF;
constexpr uint32_t kDecBufferMin = 512;

bool ModeValid(uint32_t mode) {
    return (mode & ~(kModeTokenBits | KV_SLOT_ASYM_RAW)) == 0;
}

// One decryption on the token into the work buffer; *n its result length.
uint32_t TokenDecrypt(const SlotDeviceObject* device, const BlkSlotCntIdsTag& ids,
                      KvKeySpec keySpec, uint32_t tokenMode, const uint8_t* input, uint32_t length,
                      KvWipedBytes* work, uint32_t* n) {
    *n = static_cast<uint32_t>(work->size());
    // n goes in as the capacity and comes out as the result length. It is reset to the full buffer
    // on each call, so a retry is not limited by what the first attempt left there.
    return SLOT_DRIVER(device, KvTokCntDecrypt, KV_TOK_FN_CNT_DECRYPT, ids.slot, ids.app, ids.cnt,
                       KvRaw(keySpec), tokenMode, input, length, work->data(), n);
}

// The plaintext of an RSA decryption without its PKCS#1 type-2 padding.
uint32_t Unpadded(uint8_t* block, uint32_t n, uint32_t keyLen, uint8_t* output,
                  uint32_t* outputLength) {
    // The message is shorter than its padded block, so n bytes are enough. In a 256-byte block, a
    // 16-byte message follows 240 bytes of padding.
    KvWipedBytes plain;
    if (!KvWipedResize(&plain, n)) {
        return KV_ERR_SLOT_DEC_MEMORY;
    }
    uint32_t plainLen = n;
    const uint32_t rc =
        KvPaddingRemove(block, n, KV_PAD_PKCS1_ENC, keyLen, plain.data(), &plainLen);
    return rc != 0 ? rc : KvGetReturnData(plain.data(), plainLen, output, outputLength);
}

uint32_t Decrypt(const SlotDeviceObject* device, const BlkSlotCntIdsTag& ids, KvKeySpec keySpec,
                 uint32_t mode, const uint8_t* input, uint32_t inputLength, uint8_t* output,
                 uint32_t* outputLength) {
    if (outputLength == nullptr || !SlotKeyPairValid(keySpec) || !ModeValid(mode)) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    BlkAsymKeyTag key = {};
    // The public key is read only for its algorithm and length, which select the SM2 retry and the
    // RSA unpadding below.
    uint32_t rc = SLOT_DRIVER(device, KvTokCntReadPubKey, KV_TOK_FN_CNT_READ_PUB_KEY, ids.slot,
                              ids.app, ids.cnt, KvRaw(keySpec), &key);
    if (rc != 0) {
        return rc;
    }
    KvWipedBytes work;
    // The caller's length only raises the size: 0 gives a 512-byte buffer, 2048 gives 2048. A
    // short output buffer therefore does not limit what the token can return.
    if (!KvWipedResize(&work, *outputLength > kDecBufferMin ? *outputLength : kDecBufferMin)) {
        return KV_ERR_SLOT_DEC_MEMORY;
    }
    const uint32_t tokenMode = mode & kModeTokenBits;
    uint32_t n = 0;
    rc = TokenDecrypt(device, ids, keySpec, tokenMode, input, inputLength, &work, &n);
    // The second attempt is made only for an SM2 key in KV_SLOT_ASYM_SM2_FORM, and only when the
    // first result code and the input length qualify.
    if (key.algorithm == KV_ASYM_SM2 && tokenMode == KV_SLOT_ASYM_SM2_FORM &&
        SlotSm2RecoveryApplies(rc, inputLength)) {
        KvWipedBytes reordered;
        if (!SlotSm2Reorder(input, inputLength, &reordered)) {
            return KV_ERR_SLOT_DEC_MEMORY;
        }
        // The login must succeed before the token is asked again; if it fails, its code replaces
        // that of the first attempt.
        if ((rc = SlotSm2RecoveryLogin(ids.appHandle())) != 0) {
            return rc;
        }
        rc = TokenDecrypt(device, ids, keySpec, KV_SLOT_ASYM_SM2_FORM, reordered.data(),
                          inputLength, &work, &n);
    }
    if (rc != 0) {
        return rc;
    }
    // The raw flag matters only for RSA here. An SM2 result is returned as the token gave it, with
    // or without the flag.
    if (key.algorithm == KV_ASYM_RSA && (mode & KV_SLOT_ASYM_RAW) == 0) {
        return Unpadded(work.data(), n, key.keyLen, output, outputLength);
    }
    return KvGetReturnData(work.data(), n, output, outputLength);
}

}  // namespace

// The lease comes before the argument checks, so a bad container handle is reported first. The
// output pointer is not checked here but passed on to the driver.
uint32_t SlotCntEnc(uint32_t cntHandle, uint32_t keySpec, uint32_t mode, const uint8_t* input,
                    uint32_t inputLength, uint8_t* output, uint32_t* outputLength) {
    SlotCntLease lease;
    if (const uint32_t rc = lease.Acquire(KvCntHandle{cntHandle}); rc != 0) {
        return rc;
    }
    if (input == nullptr || inputLength == 0 || outputLength == nullptr ||
        !SlotKeyPairValid(keySpec) || !ModeValid(mode)) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    // The driver takes the raw choice as a separate 0 or 1, since the mode byte it receives has
    // the flag masked off.
    const uint32_t raw = (mode & KV_SLOT_ASYM_RAW) != 0 ? 1 : 0;
    return SLOT_DRIVER(lease.device(), KvTokCntEncrypt, KV_TOK_FN_CNT_ENCRYPT, lease.ids().slot,
                       lease.ids().app, lease.ids().cnt, keySpec, mode & kModeTokenBits, raw, input,
                       inputLength, output, outputLength);
}

uint32_t SlotCntDec(uint32_t cntHandle, uint32_t keySpec, uint32_t mode, const uint8_t* input,
                    uint32_t inputLength, uint8_t* output, uint32_t* outputLength) {
    SlotCntLease lease;
    if (const uint32_t rc = lease.Acquire(KvCntHandle{cntHandle}); rc != 0) {
        return rc;
    }
    return Decrypt(lease.device(), lease.ids(), KvKeySpec{keySpec}, mode, input, inputLength,
                   output, outputLength);
}
