// Listing, connecting and disconnecting devices by name, and the device state.

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/base/KvMem.h"
#include "platform/base/KvString.h"
#include "slot/library/SlotLibrary.h"
#include "slot/skf/SkfInit.h"
#include "slot/skf/api/SkfApi.h"
#include "slot/skf/api/SkfCall.h"
#include "slot/skf/device/SkfDevice.h"

namespace {

// Translates between slot ids and device names, and lists, connects, closes and queries devices by
// those names. Enumeration prints each slot id into a fixed-width name; connecting and the state
// query turn a name back into an id with ParseName and then ask SkfDeviceListed whether it is
// there. A handle from KvSKF_ConnectDev stays open until KvSKF_DisConnectDev closes it with its
// tree. SKF_ConnectDev adds a search by serial number, built from the enumerate, connect,
// information and disconnect calls.
constexpr char kPrefix[] = "KVTOKEN";
constexpr uint32_t kPrefixLen = 7;
constexpr uint32_t kNameField = 16;  // 15 characters and a NUL
constexpr uint32_t kMaxSlots = 32;
constexpr uint32_t kSerialField = 32;
// More than KvSKF_EnumDev can ask for: 32 slots need 16 * 32 + 1 = 513 bytes.
constexpr uint32_t kFallbackListSize = 4097;

// The slot id of a device name: the prefix and 8 hexadecimal digits, either case.
bool ParseName(const char* name, uint32_t* slot) {
    // The exact length is settled first, so the digit loop and the conversion below stay inside
    // the name.
    if (name == nullptr || std::strlen(name) != SKF_DEV_NAME_LEN ||
        std::strncmp(name, kPrefix, kPrefixLen) != 0) {
        return false;
    }
    for (uint32_t i = kPrefixLen; i < SKF_DEV_NAME_LEN; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    uint8_t digits[4] = {};
    if (KvAsc2Hex(name + kPrefixLen, digits) != sizeof(digits)) {
        return false;
    }
    // The text has the most significant byte first, while the memcpy needs the host's
    // little-endian order: "KVTOKEN0000010A" gives 00 00 01 0A, reversed to 0A 01 00 00, which
    // reads as 0x10A.
    KvMemRev(digits, sizeof(digits));
    std::memcpy(slot, digits, sizeof(*slot));
    return true;
}

}  // namespace

// False has two meanings: with *rc zero the device is absent, with *rc nonzero the listing failed,
// so callers must look at *rc before they report absence.
bool SkfDeviceListed(uint32_t slot, uint32_t* rc) {
    uint32_t ids[kMaxSlots] = {};
    uint32_t count = kMaxSlots;
    *rc = SkfFromSlot(SlotCall_List(KV_SLOT_LIST_OPEN, ids, &count));
    for (uint32_t i = 0; *rc == 0 && i < count && i < kMaxSlots; ++i) {
        if (ids[i] == slot) {
            return true;
        }
    }
    return false;
}

ULONG KvSKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize) {
    SkfCall call("KvSKF_EnumDev");
    SKF_CHECK(call, SkfInitialize());
    if (pulSize == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    uint32_t ids[kMaxSlots] = {};
    uint32_t count = kMaxSlots;
    // A token present but in use by another program is busy, never missing from the list.
    SKF_CHECK(call, SlotCall_List(bPresent != 0 ? KV_SLOT_LIST_OPEN_OR_BUSY : KV_SLOT_LIST_ALL, ids,
                                  &count));
    // Keeps the loop below inside ids should the reported count exceed the array.
    if (count > kMaxSlots) {
        count = kMaxSlots;
    }
    // An empty list has size 0, not 1, and szNameList is left unwritten even when given.
    if (count == 0) {
        *pulSize = 0;
        return call.Return(SAR_OK);
    }
    // One 16-byte field for each name and a final NUL that ends the list: two devices need 33
    // bytes, with names at 0 and 16 and the closing NUL at 32.
    const ULONG size = kNameField * count + 1;
    if (szNameList == nullptr) {
        *pulSize = size;
        return call.Return(SAR_OK);
    }
    if (*pulSize < size) {
        *pulSize = size;
        return call.Return(SAR_BUFFER_TOO_SMALL);
    }
    std::memset(szNameList, 0, size);
    for (uint32_t i = 0; i < count; ++i) {
        // The 15 characters and their NUL fill the field exactly. Upper or lower case does not
        // matter to ParseName.
        std::snprintf(szNameList + kNameField * i, kNameField, "KVTOKEN%08X", ids[i]);
    }
    *pulSize = size;
    return call.Return(SAR_OK);
}

ULONG KvSKF_ConnectDev(const char* szName, DEVHANDLE* phDev) {
    SkfCall call("KvSKF_ConnectDev");
    SKF_CHECK(call, SkfInitialize());
    uint32_t slot = 0;
    if (phDev == nullptr || !ParseName(szName, &slot)) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    uint32_t rc = 0;
    if (!SkfDeviceListed(slot, &rc)) {
        return call.Return(rc != 0 ? rc : SKF_ERR_NO_DEVICE_IN_SLOT);
    }
    SkfDevRecord record{};
    record.slot = slot;
    SKF_CHECK(call, SkfNewDevHandle(&record));
    *phDev = SkfHandleOut(record.handle);
    return call.Return(SAR_OK);
}

ULONG KvSKF_DisConnectDev(DEVHANDLE hDev) {
    SkfCall call("KvSKF_DisConnectDev");
    SkfDevRecord* dev = nullptr;
    SKF_CHECK(call, call.Dev(hDev, &dev));
    return call.Return(SkfCloseDevTree(dev->handle));
}

ULONG SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize) try {
    return KvSKF_EnumDev(bPresent, szNameList, pulSize);
} catch (...) {
    return SkfCaught();
}

// A name that is no device name may be a token's serial number: the devices present are
// connected in turn and the one whose DEVINFO serial equals the name is kept.
ULONG SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev) try {
    const ULONG first = KvSKF_ConnectDev(szName, phDev);
    // A well-formed name that failed to connect also goes on to the serial search, and its first
    // error is then replaced by the search's result. Only null arguments and names over 32
    // characters return that error directly; the scan reads at most 33 characters.
    if (first == SAR_OK || szName == nullptr || phDev == nullptr ||
        strnlen(szName, kSerialField + 1) > kSerialField) {
        return first;
    }
    char list[kFallbackListSize] = {};
    ULONG size = sizeof(list);
    const ULONG rc = KvSKF_EnumDev(TRUE, list, &size);
    if (rc != SAR_OK) {
        return rc;
    }
    if (size <= 2) {
        return SAR_FAIL;
    }
    const size_t wanted = strnlen(szName, kSerialField);
    // Each step skips a name and its NUL, 16 bytes, until the list's extra NUL is reached.
    for (const char* name = list; *name != '\0' && name < list + size;
         name += std::strlen(name) + 1) {
        DEVHANDLE dev = nullptr;
        DEVINFO info{};
        if (KvSKF_ConnectDev(name, &dev) != SAR_OK) {
            continue;
        }
        // A serial may fill its field without a NUL, hence strnlen. Comparing lengths first keeps
        // "1234" from matching a serial "12345".
        if (KvSKF_GetDevInfo(dev, &info) == SAR_OK &&
            strnlen(info.SerialNumber, kSerialField) == wanted &&
            std::memcmp(info.SerialNumber, szName, wanted) == 0) {
            *phDev = dev;
            return SAR_OK;
        }
        // Devices that do not match are closed again, so the search leaves open only the handle it
        // returns.
        KvSKF_DisConnectDev(dev);
    }
    return SAR_FAIL;
} catch (...) {
    return SkfCaught();
}

ULONG SKF_DisConnectDev(DEVHANDLE hDev) try { return KvSKF_DisConnectDev(hDev); } catch (...) {
    return SkfCaught();
}

ULONG SKF_GetDevState(LPSTR szDevName, ULONG* pulDevState) try {
    SkfCall call("KvSKF_GetDevState");
    SKF_CHECK(call, SkfInitialize());
    uint32_t slot = 0;
    if (pulDevState == nullptr || !ParseName(szDevName, &slot)) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    uint32_t rc = 0;
    const bool present = SkfDeviceListed(slot, &rc);
    // A failed listing is returned as an error; without this check it would be reported as an
    // absent device.
    SKF_CHECK(call, rc);
    *pulDevState = present ? DEV_PRESENT_STATE : DEV_ABSENT_STATE;
    return call.Return(SAR_OK);
} catch (...) {
    return SkfCaught();
}
