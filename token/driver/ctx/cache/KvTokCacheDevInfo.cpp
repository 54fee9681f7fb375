// The device information as the cache keeps it: the token's 80 04 record with its capability
// bits mapped to the host's and its texts measured.

#include <cstring>

#include "driver/ctx/cache/KvTokCache.h"
#include "driver/device/KvApduDevice.h"

namespace {

// Builds the device information kept in a cache image, once for each image. KvTokConvertDevInfo
// answers from the image when its valid flag is set; otherwise it reads the token's record,
// translates it into a local copy and stores that copy only when every step has succeeded.
// Capability words pass through bit tables or priority rules, and source bits without a rule are
// dropped.
struct BitMap {
    uint32_t from;
    uint32_t to;
};

uint32_t MapBits(uint32_t value, const BitMap* map, size_t n) {
    uint32_t out = 0;
    for (size_t i = 0; i < n; ++i) {
        if ((value & map[i].from) != 0) {
            out |= map[i].to;
        }
    }
    return out;
}

uint32_t MapSymm(uint32_t v) {
    static const BitMap kMap[] = {{0x02, 0x01},        {0x04, 0x02},        {0x10, 0x04},
                                  {0x08, 0x08},        {0x80000100, 0x100}, {0x80000200, 0x200},
                                  {0x80000400, 0x400}, {0x100, 0x20000},    {0x400, 0x40000},
                                  {0x200, 0x10000}};
    return MapBits(v, kMap, sizeof(kMap) / sizeof(kMap[0]));
}

// The 0x20000 bit gates the table: without it the bits 0x100 to 0x800 count for nothing. For
// example, 0x30300 gives 0x01 | 0x02 = 0x03, while 0x10300 gives just 0x01.
uint32_t MapAsym(uint32_t v) {
    uint32_t out = (v & 0x10000) != 0 ? 0x01 : 0;
    if ((v & 0x20000) != 0) {
        static const BitMap kMap[] = {{0x100, 0x02}, {0x200, 0x02}, {0x400, 0x04}, {0x800, 0x08}};
        out |= MapBits(v, kMap, sizeof(kMap) / sizeof(kMap[0]));
    }
    return out;
}

uint32_t MapHash(uint32_t v) {
    static const BitMap kMap[] = {
        {0x01, 0x20}, {0x02, 0x02}, {0x04, 0x04}, {0x10, 0x08}, {0x20, 0x10}};
    return MapBits(v, kMap, sizeof(kMap) / sizeof(kMap[0]));
}

// Yields at most one base algorithm. Bit 0x01 overrides the other base bits, and 0x400 then
// replaces its result: 0x01 gives 0x20000, 0x401 gives 0x40000.
uint32_t MapDevAuth(uint32_t v) {
    if ((v & 0x01) != 0) {
        return (v & 0x400) != 0 ? 0x40000 : 0x20000;
    }
    // The order of the tests is the priority, 0x02 before 0x08 before 0x04, and here 0x400 adds to
    // the result: 0x40C gives 0x08 | 0x40000 = 0x40008.
    uint32_t out = (v & 0x02) != 0 ? 0x01 : (v & 0x08) != 0 ? 0x08 : (v & 0x04) != 0 ? 0x02 : 0;
    if ((v & 0x400) != 0) {
        out |= 0x40000;
    }
    return out;
}

uint32_t AuthKind(uint16_t kind) {
    switch (kind) {
        case 1:
            return 1;
        case 2:
            return 2;
        case 3:
            return 4;
        default:
            return 0;
    }
}

uint32_t OrAllOnes(uint32_t value) {
    return value == 0 ? 0xFFFFFFFFu : value;
}

// Writes no NUL and leaves the tail alone, so the destination must be zeroed beforehand. A text
// filling all N bytes ends without a NUL; readers must go by the returned length.
template <size_t N>
uint32_t CopyText(char (&to)[N], const char (&from)[N]) {
    const size_t length = strnlen(from, N);
    memcpy(to, from, length);
    return static_cast<uint32_t>(length);
}

}  // namespace

uint32_t KvTokConvertDevInfo(uint32_t device, BlkTokenShmTag* image,
                             BlkTokenCacheDevInfoTag** out) {
    if ((image->devInfoFlags & KV_TOK_DEVINFO_VALID) != 0) {
        *out = &image->devInfo;
        return 0;
    }
    BlkTokenDevInfoTag info;
    uint32_t rc = KvTokCopyDevInfo(device, reinterpret_cast<uint8_t*>(&info));
    if (rc != 0) {
        return rc;
    }
    // Zeroing matters: the text copies below write just the measured bytes.
    BlkTokenCacheDevInfoTag record = {};
    record.byte198 = info.version[2];
    record.byte199 = info.version[3];
    record.devVersion = info.version[0];
    record.byte197 = info.version[1];
    record.manufacturerLen = CopyText(record.manufacturer, info.manufacturer);
    record.issuerLen = CopyText(record.issuer, info.issuer);
    record.labelLen = CopyText(record.label, info.label);
    record.serialLen = static_cast<uint32_t>(strnlen(info.serial, sizeof(info.serial)));
    memcpy(record.serial, info.serial, record.serialLen);
    record.symmCaps = MapSymm(info.symmCaps);
    record.asymCaps = MapAsym(info.asymCaps);
    record.hashCaps = MapHash(info.hashCaps);
    record.devAuthAlg = MapDevAuth(info.devAuthAlgs);
    record.totalSpace = info.totalSpace;
    record.freeSpace = info.freeSpace;
    record.transferLimit = info.transferLimit;
    record.authKind = AuthKind(info.authKind);
    record.devValue = info.devValue;
    // A zero from the token becomes all ones, the record's mark for an unset default.
    record.appDefault1 = OrAllOnes(info.appDefault1);
    record.appDefault2 = OrAllOnes(info.appDefault2);
    record.appDefaultWord = OrAllOnes(info.appDefaultWord);
    rc = KvTokCacheSerialText(device, record.serialText, &record.serialTextLen);
    if (rc != 0) {
        return rc;
    }
    // Stored last, and flagged after that, so a failure above leaves the image and *out untouched
    // and the next call reads the token again.
    image->devInfo = record;
    image->devInfoFlags |= KV_TOK_DEVINFO_VALID;
    *out = &image->devInfo;
    return 0;
}
