// Device information: the token information record in the GM/T 0016 DEVINFO form, and the same
// values in the 296-byte layout with naturally aligned words.

#include <cstddef>
#include <cstring>

#include "slot/skf/api/SkfApi.h"
#include "slot/skf/api/SkfCall.h"
#include "slot/skf/device/SkfDevice.h"

namespace {

// Reads a token's information record and hands it to the caller in one of two layouts.
// KvSKF_GetDevInfo resolves the device handle to a slot, fetches the record and lets Fill turn it
// into a DEVINFO: texts are copied, version words split, and capability masks translated through
// the Convert tables. SKF_GetDevInfo is the same call behind an exception barrier.
// SKF_GetDevInfoP0 runs it on a local DEVINFO and repacks the result, so both forms carry the same
// values.
struct CapBit {
    uint32_t bit;
    ULONG value;
};

ULONG Convert(uint32_t caps, const CapBit* table, size_t n) {
    ULONG out = 0;
    for (size_t i = 0; i < n; ++i) {
        if ((caps & (1u << table[i].bit)) != 0) {
            out |= table[i].value;
        }
    }
    return out;
}

// Families the token offers, with every mode; then the modes it lacks are cut back.
ULONG SymCap(uint32_t caps) {
    // Each value has its five low bits, 0x1F, set as mode bits beside the family bits. With
    // capability bits 18 and 0 alone, the SM4 entry is taken, then 0x04, 0x08 and 0x10 are
    // cleared, leaving 0x03 in the low bits. Bit 0x01 has no entry in kModes, so a family keeps it
    // whatever the token reports.
    static constexpr CapBit kFamilies[] = {
        {8, 0x8000011F},
        {9, 0x8000021F},
        {10, 0x8000041F},
        {17, SGD_SM1_ECB | 0x1F},
        {16, SGD_SSF33_ECB | 0x1F},
        {18, SGD_SM4_ECB | 0x1F},
    };
    ULONG out = Convert(caps, kFamilies, sizeof(kFamilies) / sizeof(kFamilies[0]));
    // The pairs do not run in numeric order: capability bit 3 governs 0x08 and bit 2 governs 0x10.
    // A missing mode is cleared for all families at once.
    static constexpr CapBit kModes[] = {{0, 0x02}, {1, 0x04}, {3, 0x08}, {2, 0x10}};
    for (const CapBit& mode : kModes) {
        if ((caps & (1u << mode.bit)) == 0) {
            out &= ~mode.value;
        }
    }
    return out;
}

ULONG AsymCap(uint32_t caps) {
    static constexpr CapBit kTable[] = {
        {0, SGD_RSA}, {1, SGD_SM2 | SGD_SM2_1}, {2, SGD_SM2_2}, {3, SGD_SM2_3}};
    return Convert(caps, kTable, sizeof(kTable) / sizeof(kTable[0]));
}

ULONG DigestCap(uint32_t caps) {
    static constexpr CapBit kTable[] = {
        {1, SGD_SHA1}, {2, SGD_SHA256}, {3, 0x10}, {4, 0x20}, {5, SGD_SM3}};
    return Convert(caps, kTable, sizeof(kTable) / sizeof(kTable[0]));
}

// A text as long as the field fills it without a NUL, so readers must bound their scan by the
// field size. A shorter one is ended only by the zeros Fill writes beforehand.
void CopyText(char* field, size_t capacity, const void* text, uint32_t length) {
    std::memcpy(field, text, length < capacity ? length : capacity);
}

void Fill(const BlkTokenInfoTag& t, DEVINFO* info) {
    // Must come before the copies: it supplies the padding after short texts and zeroes what is
    // not assigned below.
    std::memset(info, 0, sizeof(*info));
    info->Version = {2, 0};
    CopyText(info->Manufacturer, sizeof(info->Manufacturer), t.manufacturer, t.manufacturerLen);
    CopyText(info->Issuer, sizeof(info->Issuer), t.issuer, t.issuerLen);
    CopyText(info->Label, sizeof(info->Label), t.label, t.labelLen);
    CopyText(info->SerialNumber, sizeof(info->SerialNumber), t.serial, t.serialLen);
    // The minor number is the lowest byte: 0x00010005 becomes {1, 5}. The other two bytes are
    // dropped.
    info->HWVersion = {static_cast<BYTE>(t.hwVersion >> 16), static_cast<BYTE>(t.hwVersion)};
    // Both version words carry the major number in bits 16-23.
    info->FirmwareVersion = {static_cast<BYTE>(t.fwVersion >> 16), static_cast<BYTE>(t.fwVersion)};
    info->AlgSymCap = SymCap(t.symmCaps);
    info->AlgAsymCap = AsymCap(t.asymCaps);
    info->AlgHashCap = DigestCap(t.hashCaps);
    info->DevAuthAlgId = SymCap(t.devAuthAlgs);
    info->TotalSpace = t.totalSpace;
    info->FreeSpace = t.freeSpace;
    info->MaxECCBufferSize = t.transferData;
    info->MaxBufferSize = t.transferLimit;
}

// The 296-byte form: the same fields, the words from offset 200 on naturally aligned.
struct DevInfoP0 {
    VERSION Version;
    CHAR Manufacturer[64];
    CHAR Issuer[64];
    CHAR Label[32];
    CHAR SerialNumber[32];
    VERSION HWVersion;
    VERSION FirmwareVersion;
    // Brings the words to a multiple of four: the three versions take 6 bytes and the texts 192,
    // which makes 198, and the padding gives 200. Eight words and 64 reserved bytes then end at
    // 296.
    uint8_t pad[2];
    uint32_t words[8];
    BYTE Reserved[64];
};
static_assert(sizeof(DevInfoP0) == 296, "DEVINFO of 296 bytes");
static_assert(offsetof(DevInfoP0, words) == 200, "DEVINFO of 296 bytes: words");

}  // namespace

ULONG KvSKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo) {
    SkfCall call("KvSKF_GetDevInfo");
    SkfDevRecord* dev = nullptr;
    SKF_CHECK(call, call.Dev(hDev, &dev));
    if (pDevInfo == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    BlkTokenInfoTag token{};
    SKF_CHECK(call, SkfTokenInfo(dev->slot, &token));
    // The caller's structure is first written here, so a failed handle lookup or token read leaves
    // it as it was.
    Fill(token, pDevInfo);
    return call.Return(SAR_OK);
}

ULONG SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo) try {
    return KvSKF_GetDevInfo(hDev, pDevInfo);
} catch (...) {
    return SkfCaught();
}

// There is no length argument: pInfo must have room for the full 296 bytes.
ULONG SKF_GetDevInfoP0(DEVHANDLE hDev, BYTE* pInfo) try {
    SkfCall call("KvSKF_GetDevInfoP0");
    if (pInfo == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    DEVINFO info{};
    const ULONG rc = KvSKF_GetDevInfo(hDev, &info);
    if (rc != SAR_OK) {
        return rc;
    }
    // Zeroed so that the padding and Reserved, which are not assigned below, go out as zeros.
    DevInfoP0 out{};
    out.Version = info.Version;
    std::memcpy(out.Manufacturer, info.Manufacturer, sizeof(out.Manufacturer));
    std::memcpy(out.Issuer, info.Issuer, sizeof(out.Issuer));
    std::memcpy(out.Label, info.Label, sizeof(out.Label));
    std::memcpy(out.SerialNumber, info.SerialNumber, sizeof(out.SerialNumber));
    out.HWVersion = info.HWVersion;
    out.FirmwareVersion = info.FirmwareVersion;
    // The array order is the layout: AlgSymCap lands at offset 200 and MaxBufferSize at 228.
    const ULONG words[8] = {info.AlgSymCap,        info.AlgAsymCap,   info.AlgHashCap,
                            info.DevAuthAlgId,     info.TotalSpace,   info.FreeSpace,
                            info.MaxECCBufferSize, info.MaxBufferSize};
    std::memcpy(out.words, words, sizeof(words));
    std::memcpy(pInfo, &out, sizeof(out));
    return call.Return(SAR_OK);
} catch (...) {
    return SkfCaught();
}
