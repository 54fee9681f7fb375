// The token's label, information and version.
#include <cstdio>
#include <cstring>

#include "skf2/skf/frame/Skf2Call.h"
#include "skf2/apdu/Skf2Commands.h"
#include "skf2/apdu/Skf2Exchange.h"
#include "skf2/apdu/Skf2Serial.h"
#include "skf2/skf/frame/Skf2SkfApi.h"
#include "skf2/skf/frame/Skf2Tables.h"
#include "skf2/skf/frame/Skf2Text.h"

namespace {

constexpr char kMaker[] = "ZRIC";
// SKF_GetVersion copies this with its NUL, nine bytes in all. That function takes no length, so
// the caller's buffer must have the room, and a longer text here would need more.
constexpr char kLibraryVersion[] = "1.21.2.3";

// The capabilities the family's tokens report: SM1 ECB, SM2 and SM3.
constexpr ULONG kSymCaps = SGD_SM1_ECB;
constexpr ULONG kAsymCaps = SGD_SM2;
constexpr ULONG kHashCaps = SGD_SM3;

// GET INFO answered 9000: 15 bytes of device information.
ULONG Info(CSkf2Token& token, uint8_t info[15]) {
    // The call's result is tested first, so the status word counts only for a reply that arrived;
    // either failure becomes SAR_FAIL.
    uint8_t status[2] = {};
    return Get_Info(token.get(), info, status) >= 0 && Skf2StatusWord(status) == SKF2_SW_OK
               ? SAR_OK
               : SAR_FAIL;
}

// Space in GET INFO: two bytes and two more bits of a third.
ULONG Space(const uint8_t* info, int hi, int lo, int shift) {
    // With info[7] = 0x12, shift 0 takes bits 0-1 (2) and shift 4 takes bits 4-5 (1). Low bytes
    // 0x80 0x00 then give 0x28000 (163840) and 0x18000 (98304). The 18 bits hold at most 262143.
    return ((info[7] >> shift) & 3u) << 16 | static_cast<ULONG>(info[hi]) << 8 | info[lo];
}

}  // namespace

ULONG SKF_SetLabel(DEVHANDLE hDev, LPSTR szLabel) {
    return Skf2Locked([&]() -> ULONG {
        if (hDev == nullptr) {
            return SAR_INVALIDHANDLEERR;
        }
        SKF2_TRY(Skf2CheckName(szLabel, SKF2_LABEL_MAX, SAR_INVALIDPARAMERR, SAR_NAMELENERR));
        ZQ_SKF_HANDLE* h = nullptr;
        SKF2_TRY(Skf2Live(hDev, &h));
        CSkf2Token token;
        SKF2_TRY(token.OpenAtMf(*h));
        CSkf2DeviceRecord record;
        // Read first so that the label is set in the stored record, not in a blank one.
        // WriteRecord selects nothing itself, so the write relies on this read leaving the
        // record's file selected.
        SKF2_TRY(Skf2ReadDeviceRecord(token, &record));
        record.SetLabel(szLabel);
        return token.WriteRecord(record.b, sizeof(record.b));
    });
}

ULONG SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo) {
    return Skf2Locked([&]() -> ULONG {
        ZQ_SKF_HANDLE* h = nullptr;
        SKF2_TRY(Skf2Live(hDev, &h));
        if (pDevInfo == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        CSkf2Token token;
        SKF2_TRY(token.OpenAtMf(*h));
        uint8_t bcd[4];
        if (ZQ_GET_BCDSN(token.get(), bcd) != 0) {
            return SAR_FAIL;
        }
        uint8_t info[15];
        SKF2_TRY(Info(token, info));
        CSkf2DeviceRecord record;
        SKF2_TRY(Skf2ReadDeviceRecord(token, &record));
        // All card data is now in locals, so the device lock goes before the output is filled. A
        // failure up to here leaves *pDevInfo untouched.
        token.Close();

        DEVINFO& d = *pDevInfo;
        // Fields not set below read as zero.
        memset(&d, 0, sizeof(d));
        d.Version = {1, 0};
        Skf2CopyText(d.Manufacturer, sizeof(d.Manufacturer), kMaker);
        Skf2CopyText(d.Issuer, sizeof(d.Issuer), kMaker);
        Skf2CopyText(d.Label, sizeof(d.Label), record.Label());
        HextoStr(bcd, d.SerialNumber, sizeof(bcd));
        d.HWVersion = {1, 0};
        d.FirmwareVersion = {1, 0};
        d.AlgSymCap = kSymCaps;
        d.AlgAsymCap = kAsymCaps;
        d.AlgHashCap = kHashCaps;
        d.DevAuthAlgId = SKF2_DEV_AUTH_ALG_ID;
        d.TotalSpace = Space(info, 5, 6, 0);
        d.FreeSpace = Space(info, 13, 14, 4);
        return SAR_OK;
    });
}

ULONG SKF_GetVersion(DEVHANDLE hDev, char* szDevVersion, char* szLibVersion) {
    return Skf2Locked([&]() -> ULONG {
        ZQ_SKF_HANDLE* h = nullptr;
        SKF2_TRY(Skf2Live(hDev, &h));
        if (szDevVersion == nullptr || szLibVersion == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        CSkf2Token token;
        SKF2_TRY(token.OpenAtMf(*h));
        uint8_t info[15];
        SKF2_TRY(Info(token, info));
        token.Close();
        // Bytes 3 and 4 of the reply become four characters: 0x01 0x20 reads "0120".
        HextoStr(info + 3, szDevVersion, 2);
        memcpy(szLibVersion, kLibraryVersion, sizeof(kLibraryVersion));
        return SAR_OK;
    });
}
