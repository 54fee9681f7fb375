// Devices by name: listing, connecting and disconnecting, presence.
#include <string>
#include <vector>

#include "skf2/skf/frame/Skf2Call.h"
#include "skf2/skf/frame/Skf2DevAuth.h"
#include "skf2/card/Skf2Open.h"
#include "skf2/apdu/Skf2Serial.h"
#include "skf2/skf/device/Skf2Serials.h"
#include "skf2/skf/frame/Skf2SkfApi.h"
#include "skf2/skf/frame/Skf2Text.h"

namespace {

// What SKF_EnumDev lists when the tokens need not be present: one fixed name and two NULs.
constexpr char kAnyDeviceList[] = "ZRIC Tolbrix\0";
constexpr size_t kSerialTextMax = 8;

// Names, each followed by a NUL, and one more NUL.
std::string NameList(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& n : names) {
        list += n;
        list += '\0';
    }
    list += '\0';
    return list;
}

// The list as this family's callers know it: a list longer than the buffer answers SAR_FAIL,
// with the size needed when the tokens were listed (`tellSize`) and the size left as it was
// for the fixed name.
ULONG ListOut(const std::string& list, bool tellSize, LPSTR out, ULONG* size) {
    if (out != nullptr && static_cast<LONG>(*size) < static_cast<LONG>(list.size())) {
        if (tellSize) {
            *size = static_cast<ULONG>(list.size());
        }
        return SAR_FAIL;
    }
    return Skf2Output(list.data(), list.size(), out, size);
}

}  // namespace

ULONG SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize) {
    return Skf2Locked([&]() -> ULONG {
        if (pulSize == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        if (!bPresent) {
            return ListOut(std::string(kAnyDeviceList, sizeof(kAnyDeviceList)), false, szNameList,
                           pulSize);
        }
        std::vector<std::string> names;
        Skf2UsbNames(&names);
        std::vector<std::string> serials;
        SKF2_TRY(Skf2SerialsOf(names, &serials, EnSkf2Unanswered::kLeftOut));
        return ListOut(NameList(serials), true, szNameList, pulSize);
    });
}

ULONG SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev) {
    return Skf2Locked([&]() -> ULONG {
        SKF2_TRY(Skf2CheckName(szName, kSerialTextMax, SAR_INVALIDPARAMERR, SAR_NAMELENERR));
        if (phDev == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        char usbName[SKF2_USB_NAME_OUT] = {};
        CSkf2Token token;
        SKF2_TRY(token.OpenBySerial(szName, usbName));
        uint8_t bcd[4];
        if (ZQ_GET_BCDSN(token.get(), bcd) != 0) {
            return SAR_FAIL;
        }
        token.Close();
        char serial[2 * sizeof(bcd) + 1];
        HextoStr(bcd, serial, sizeof(bcd));
        ZQ_SKF_HANDLE* h = Skf2NewHandle(usbName, serial);
        if (h == nullptr) {
            return SAR_MEMORYERR;
        }
        h->device = true;
        Skf2DevAuthConnect(serial);
        *phDev = h;
        return SAR_OK;
    });
}

ULONG SKF_DisConnectDev(DEVHANDLE hDev) {
    return Skf2Locked([&]() -> ULONG {
        ZQ_SKF_HANDLE* h = nullptr;
        SKF2_TRY(Skf2Live(hDev, &h));
        Skf2CloseAnyHandle(h);
        return SAR_OK;
    });
}

ULONG SKF_GetDevState(LPSTR szDevName, ULONG* pulDevState) {
    return Skf2Locked([&]() -> ULONG {
        if (szDevName == nullptr || pulDevState == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        char usbName[SKF2_USB_NAME_OUT] = {};
        CSkf2Token token;
        const ULONG rc = token.OpenBySerial(szDevName, usbName);
        if (rc != SAR_OK && rc != SAR_FAIL) {
            return rc;
        }
        *pulDevState = rc == SAR_OK ? DEV_PRESENT_STATE : DEV_ABSENT_STATE;
        return SAR_OK;
    });
}
