// Label, random numbers, device authentication and remote unblock.

#include "driver/device/KvApduDevice.h"
#include "platform/base/KvMem.h"
#include "crypto/symm/KvSymm.h"
#include "base/KvHooks.h"
#include "base/device/KvDevice.h"
#include "driver/apdu/KvApduCmd.h"

namespace {

constexpr uint32_t kLabelMax = 32;
constexpr uint32_t kRandomChunk = 2048;
constexpr uint32_t kResetBuffer = 2048;

uint32_t GenRandom(uint32_t device, KvApduPath path, uint8_t* buffer, uint32_t count) {
    if (buffer == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    BlkTokenDevInfoTag* info = nullptr;
    uint32_t rc = KvApduGetDevInfo(device, &info);
    if (rc != KV_OK) {
        return rc;
    }
    const uint32_t limit = info->transferLimit;
    for (uint32_t done = 0; done < count;) {
        const uint32_t left = count - done;
        const uint32_t asked = limit < left ? kRandomChunk : left;
        CKvApduAnswer answer;
        rc = CKvApduCmd(0x80, 0x50, 0, 0, KvApduForm::kExtendedNoData)
                 .Le(asked)
                 .Send(device, path, &answer);
        if (rc != KV_OK) {
            return rc;
        }
        if (answer.Length() != asked) {
            return KV_ERR_INVALID_DATA;
        }
        KvMemCpy(buffer + done, left, answer.Data(), asked);
        done += asked;
    }
    return KV_OK;
}

// P2 of 80 10 and 84 12: SM1 and SM4 swapped their codes at device version 2.
bool DevAuthCode(uint32_t symmBit, uint32_t devVersion, uint8_t* code) {
    const bool newer = devVersion >= 2;
    switch (symmBit) {
        case KV_SYMM_SM1:
            *code = newer ? 0x02 : 0x00;
            return true;
        case KV_SYMM_SSF33:
            *code = 0x01;
            return true;
        case KV_SYMM_SM4:
            *code = newer ? 0x00 : 0x02;
            return true;
        default:
            return false;
    }
}

constexpr uint8_t kTagRemoteApp = 0xC0;
constexpr uint8_t kTagRemoteData = 0xC1;
constexpr uint8_t kTagRemoteCipher = 0xC2;
constexpr uint32_t kRemoteParamLen = 132;
constexpr uint32_t kRemoteParamAt = 4;
constexpr uint32_t kRemoteParamOut = 64;

}  // namespace

uint32_t KvApduSetLabel(uint32_t device, const uint8_t* label, uint32_t length) {
    if (label == nullptr || length == 0 || length > kLabelMax) {
        return KV_ERR_APDU_BAD_ARG;
    }
    return CKvApduCmd(0x80, 0x02, 0, 0, KvApduForm::kExtended)
        .Bytes(label, length)
        .Send(device, KvApduPath::kDirect);
}

uint32_t KvApduGenRandom(uint32_t device, uint8_t* buffer, uint32_t count) {
    return GenRandom(device, KvApduPath::kHook, buffer, count);
}

uint32_t KvApduGenRandomDirect(uint32_t device, uint8_t* buffer, uint32_t count) {
    return GenRandom(device, KvApduPath::kDirect, buffer, count);
}

uint32_t KvApduDevAuth(uint32_t device, uint32_t symmBit, const uint8_t* data, uint32_t length,
                       uint32_t devVersion) {
    uint8_t code = 0;
    if (!DevAuthCode(symmBit, devVersion, &code) || data == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    return CKvApduCmd(0x80, 0x10, 0, code, KvApduForm::kExtended)
        .Bytes(data, length)
        .Send(device, KvApduPath::kHook);
}

uint32_t KvApduChangeDevAuthKey(uint32_t device, uint32_t symmBit, const uint8_t* key,
                                uint32_t length) {
    constexpr uint32_t kPlainKey = 16;
    constexpr uint32_t kOneByteLength = 255;
    if (key == nullptr || length == 0 || length > kOneByteLength) {
        return KV_ERR_APDU_BAD_ARG;
    }
    if (length == kPlainKey) {
        return CKvApduCmd(0x80, 0x12, 0, 0xFF, KvApduForm::kExtended)
            .Bytes(key, length)
            .Send(device, KvApduPath::kHook);
    }
    uint8_t code = 0;
    if (!DevAuthCode(symmBit, 0, &code)) {
        return KV_ERR_APDU_BAD_ARG;
    }
    return CKvApduCmd(0x84, 0x12, 0, code, KvApduForm::kExtended)
        .Bytes(key, length)
        .Send(device, KvApduPath::kHook);
}

uint32_t KvApduChangeDevAuthKeyEx(uint32_t device, uint32_t symmBit, const uint8_t* block,
                                  uint32_t length, uint32_t devVersion) {
    uint8_t code = 0;
    if (!DevAuthCode(symmBit, devVersion, &code) || block == nullptr || length == 0) {
        return KV_ERR_APDU_BAD_ARG;
    }
    return CKvApduCmd(0x84, 0x12, 0, code, KvApduForm::kExtended)
        .Bytes(block, length)
        .Send(device, KvApduPath::kHook);
}

uint32_t KvApduGetRemoteAuthParam(uint32_t device, uint32_t app, const uint8_t* data,
                                  uint32_t length, uint8_t* out, uint32_t* outLen,
                                  uint8_t* param64) {
    constexpr uint32_t kFixed = 10;
    if (data == nullptr || length + kFixed > 255 || outLen == nullptr || param64 == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduAnswer answer;
    const uint32_t rc = CKvApduCmd(0x80, 0x3B, 0x02, 0x00, KvApduForm::kShort)
                            .U8(kTagRemoteApp)
                            .U16(4)
                            .U16(app)
                            .U16(0)
                            .U8(kTagRemoteData)
                            .U16(length)
                            .Bytes(data, length)
                            .Send(device, KvApduPath::kHook, &answer);
    if (rc != KV_OK) {
        return rc;
    }
    if (answer.Length() <= 6) {
        return KV_ERR_APDU_MALFORMED;
    }
    CKvApduReader reader(answer);
    const uint8_t* tag = reader.Bytes(1);
    uint32_t itemLen = 0;
    if (tag[0] != kTagRemoteApp || !reader.U16(&itemLen)) {
        return KV_ERR_APDU_MALFORMED;
    }
    const uint8_t* value = reader.Bytes(itemLen);
    const uint8_t* next = reader.Bytes(3);
    if (value == nullptr || next == nullptr || next[0] != kTagRemoteData) {
        return KV_ERR_APDU_MALFORMED;
    }
    const uint32_t paramLen = static_cast<uint32_t>(next[1]) << 8 | next[2];
    const uint8_t* param = reader.Bytes(kRemoteParamLen);
    if (paramLen != kRemoteParamLen || param == nullptr) {
        return KV_ERR_APDU_MALFORMED;
    }
    // The whole C0 item, tag and length included.
    const uint32_t outRc = KvGetReturnData(answer.Data(), 3 + itemLen, out, outLen);
    if (outRc == KV_OK) {
        KvMemCpy(param64, kRemoteParamOut, param + kRemoteParamAt, kRemoteParamOut);
    }
    return outRc;
}

uint32_t KvApduUnblockPinRemote(uint32_t device, uint32_t app, KvHashAlgId hash,
                                const uint8_t* data, uint32_t dataLen, const uint8_t* cipher,
                                uint32_t cipherLen) {
    if (data == nullptr || cipher == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    return CKvApduCmd(0x80, 0x3B, 0x03, KvTokHashCode(hash), KvApduForm::kExtended)
        .U8(kTagRemoteApp)
        .U16(4)
        .U16(app)
        .U16(0)
        .U8(kTagRemoteData)
        .U16(dataLen)
        .Bytes(data, dataLen)
        .U8(kTagRemoteCipher)
        .U16(cipherLen)
        .Bytes(cipher, cipherLen)
        .Send(device, KvApduPath::kHook);
}

uint32_t KvTokResetDevice(uint32_t device, uint8_t* out, uint32_t* outLen) {
    uint8_t buffer[kResetBuffer] = {};
    uint32_t length = sizeof(buffer);
    const uint32_t rc = KvDevReceive(device, buffer, &length);
    if (rc != KV_OK) {
        return rc;
    }
    return KvGetReturnData(buffer, length, out, outLen);
}

uint32_t KvTokReadVidPid(uint32_t device, uint16_t* vendorId, uint16_t* productId) {
    if (vendorId == nullptr || productId == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    *vendorId = 0;
    *productId = 0;
    uint32_t ids = 0;
    uint32_t size = sizeof(ids);
    const uint32_t rc = KvDevGetAttr(device, KV_DEV_ATTR_VIDPID, &ids, &size);
    if (rc == KV_OK) {
        *vendorId = static_cast<uint16_t>(ids >> 16);
        *productId = static_cast<uint16_t>(ids);
    }
    return rc;
}

uint32_t KvTokGetSerial(uint32_t device, uint8_t* buffer, uint32_t* length) {
    if (KvTokenHooks.slots.getSerialNumber == nullptr) {
        return KV_ERR_NO_HOOK;
    }
    return KvTokenHooks.slots.getSerialNumber(device, buffer, length);
}
