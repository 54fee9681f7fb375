// Device authentication and the device key.
#include <cstring>

#include "skf2/skf/frame/Skf2Call.h"
#include "skf2/apdu/Skf2Commands.h"
#include "skf2/skf/frame/Skf2DevAuth.h"
#include "skf2/apdu/Skf2Exchange.h"
#include "skf2/skf/frame/Skf2SkfApi.h"
#include "skf2/base/Skf2Wipe.h"

namespace {

constexpr ULONG kAuthDataMax = 16;
constexpr uint8_t kDeviceKeyId = 0;

// Length, null and handle checks shared by both functions.
ULONG CheckKeyData(DEVHANDLE hDev, const BYTE* data, ULONG len, ZQ_SKF_HANDLE** h) {
    if (hDev == nullptr) {
        return SAR_INVALIDHANDLEERR;
    }
    if (data == nullptr) {
        return SAR_INVALIDPARAMERR;
    }
    if (len < 1 || len > kAuthDataMax) {
        return SAR_INDATALENERR;
    }
    return Skf2Live(hDev, h);
}

}  // namespace

// The application enciphered the token's challenge (eight bytes and eight zeros) with the
// device key; the card takes the two halves of that block folded into one.
ULONG SKF_DevAuth(DEVHANDLE hDev, BYTE* pbAuthData, ULONG ulLen) {
    return Skf2Locked([&]() -> ULONG {
        ZQ_SKF_HANDLE* h = nullptr;
        SKF2_TRY(CheckKeyData(hDev, pbAuthData, ulLen, &h));
        // No MF step: the challenge holds for the next command only.
        CSkf2Token token;
        SKF2_TRY(token.Open(*h));
        uint8_t block[kAuthDataMax] = {};
        memcpy(block, pbAuthData, ulLen);
        uint8_t cryptogram[8];
        for (int i = 0; i < 8; ++i) {
            cryptogram[i] = block[i] ^ block[8 + i];
        }
        uint8_t status[2] = {};
        const bool ok =
            External_Authentication(token.get(), kDeviceKeyId, cryptogram, status) >= 0 &&
            Skf2StatusWord(status) == SKF2_SW_OK;
        Skf2DevAuthEntry* entry = Skf2DevAuthFind(h->serial);
        if (entry != nullptr) {
            entry->authLen = ok ? static_cast<int32_t>(ulLen) : 0;
        }
        return ok ? SAR_OK : SAR_FAIL;
    });
}

ULONG SKF_ChangeDevAuthKey(DEVHANDLE hDev, BYTE* pbKeyValue, ULONG ulKeyLen) {
    return Skf2Locked([&]() -> ULONG {
        ZQ_SKF_HANDLE* h = nullptr;
        SKF2_TRY(CheckKeyData(hDev, pbKeyValue, ulKeyLen, &h));
        if (!Skf2DevAuthenticated(h->serial)) {
            return SAR_OBJERR;
        }
        CSkf2Token token;
        SKF2_TRY(token.OpenAtMf(*h));
        // Key type 00, id 00, 00, then the key padded with zeros to 16 bytes.
        Skf2Secret<3 + kAuthDataMax> record;
        memcpy(record.b + 3, pbKeyValue, ulKeyLen);
        uint8_t status[2] = {};
        return Write_Key(token.get(), 0x80, 0x01, 0x00, sizeof(record.b), record.b, status) >= 0 &&
                       Skf2StatusWord(status) == SKF2_SW_OK
                   ? SAR_OK
                   : SAR_FAIL;
    });
}

// The token offers no raw commands or exclusive holds through this driver.
ULONG SKF_LockDev(DEVHANDLE, ULONG) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG SKF_UnlockDev(DEVHANDLE) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG SKF_Transmit(DEVHANDLE, BYTE*, ULONG, BYTE*, ULONG*) {
    return SAR_NOTSUPPORTYETERR;
}
