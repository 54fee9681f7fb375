#include "base/drav_c_owners.h"
#include "cfg/drav_c_ukey_detection.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_field.h"
#include "cfg/drav_c_skf_libs.h"
#include "skf/gm_skf_funcs.h"

namespace {

constexpr ULONG kNameListSize = 4160;
constexpr size_t kKeySnMax = 259;
// The failed libraries' text: what a caller's 1,024 bytes hold with the NUL.
constexpr size_t kErrStatusMax = 1023;

// What a library's listing came to: every token it lists visited; not listed (an entry point
// missing, SKF_EnumDev failing); or a token in use by another program left out (SKF_EnumDev, or
// the token's connection or information, answering SAR_TIMEOUTERR), so that the list is not all.
enum class Listing { kComplete, kFailed, kBusy };

// Calls visit(DEVINFO) for each token the library lists that connects and tells its DEVINFO. A
// failing device is left out.
template <typename Visit>
Listing l_forEachToken(void* module, Visit visit) {
    const auto enumDev = GM_SKF_BIND(module, SKF_EnumDev);
    const auto connectDev = GM_SKF_BIND(module, SKF_ConnectDev);
    const auto getDevInfo = GM_SKF_BIND(module, SKF_GetDevInfo);
    const auto disconnectDev = GM_SKF_BIND(module, SKF_DisConnectDev);
    if (enumDev == nullptr || connectDev == nullptr || getDevInfo == nullptr ||
        disconnectDev == nullptr) {
        return Listing::kFailed;
    }
    // Two zero bytes past the size handed over end the list even if the library fills it all.
    char names[kNameListSize + 2] = {};
    ULONG size = kNameListSize;
    const ULONG listed = enumDev(1, names, &size);
    if (listed != SAR_OK) {
        return listed == SAR_TIMEOUTERR ? Listing::kBusy : Listing::kFailed;
    }
    bool busy = false;
    const char* end = names + (size < kNameListSize ? size : kNameListSize);
    for (char* name = names; name < end && *name != '\0'; name += strlen(name) + 1) {
        DEVHANDLE dev = nullptr;
        ULONG rc = connectDev(name, &dev);
        if (rc == SAR_OK) {
            DEVINFO info{};
            rc = getDevInfo(dev, &info);
            if (rc == SAR_OK) {
                visit(info);
            }
            disconnectDev(dev);
        }
        busy |= rc == SAR_TIMEOUTERR;
    }
    return busy ? Listing::kBusy : Listing::kComplete;
}

std::string l_serial(const DEVINFO& info) {
    return std::string(info.SerialNumber, strnlen(info.SerialNumber, sizeof(info.SerialNumber)));
}

// The tokens one library lists, appended to the array; a failing call only leaves tokens out.
// False when a token in use by another program was left out.
bool l_listLibrary(void* module, const DRAV_UKEY_CFG& record, cJSON* array) {
    return l_forEachToken(module, [&](const DEVINFO& info) {
               // A vid of at most 15 characters and a serial of at most 32: within the 259.
               const std::string keySN = std::string(record.vid) + "_" + l_serial(info);
               cJSON* token = cJSON_CreateObject();
               cJSON_AddStringToObject(token, "keySN", keySN.c_str());
               cJSON_AddStringToObject(token, "vid", record.vid);
               cJSON_AddStringToObject(token, "skfLib", record.skfLib);
               cJSON_AddNumberToObject(token, "type", record.type);
               cJSON_AddItemToArray(array, token);
           }) != Listing::kBusy;
}

}  // namespace

uint32_t l_get_ukey_info(const DravConfig& config, char* buffer, uint32_t* length) {
    if (length == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    DravJson array(cJSON_CreateArray());
    if (!array) {
        return DRAV_E_MEMORY;
    }
    if (loadAllOfCryptoDeviceHandle() == DRAV_OK) {
        size_t count = 0;
        const DRAV_SKF_LIB* libs = drav_c_skfLibs(&count);
        for (size_t i = 0; i < count && i < config.records.size(); ++i) {
            // A list without a token that is only in use elsewhere would read as "no token".
            if (libs[i].module != nullptr &&
                !l_listLibrary(libs[i].module, config.records[i], array.get())) {
                return SAR_TIMEOUTERR;
            }
        }
    }
    const DravJsonText text(cJSON_PrintUnformatted(array.get()));
    if (!text) {
        return DRAV_E_MEMORY;
    }
    const size_t textLength = strlen(text.get());
    if (buffer != nullptr && *length > textLength) {
        std::memcpy(buffer, text.get(), textLength + 1);
        return DRAV_OK;
    }
    *length = static_cast<uint32_t>(textLength + 1);
    return buffer == nullptr ? DRAV_OK : DRAV_E_BUFFER_TOO_SMALL;
}

uint32_t DRAV_C_ukey_detection_getList(char* buffer, uint32_t* length) {
    return drav_c_barrier<uint32_t>(DRAV_E_MEMORY, [&]() -> uint32_t {
        DravConfig config;
        const uint32_t rc = l_get_ukey_cfg_params(&config);
        if (rc != DRAV_OK) {
            return rc;
        }
        return l_get_ukey_info(config, buffer, length);
    });
}

uint32_t DRAV_C_ukey_detection_getDevErrStatus(char* buffer, uint32_t* length) {
    return drav_c_barrier<uint32_t>(DRAV_E_MEMORY, [&]() -> uint32_t {
        if (length == nullptr) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        DravJson array(cJSON_CreateArray());
        if (!array) {
            return DRAV_E_MEMORY;
        }
        loadAllOfCryptoDeviceHandle();
        size_t count = 0;
        const DRAV_SKF_LIB* libs = drav_c_skfLibs(&count);
        DravJsonText text(cJSON_Print(array.get()));
        for (size_t i = 0; text && i < count; ++i) {
            if (libs[i].module != nullptr) {
                continue;
            }
            cJSON_AddItemToArray(array.get(), cJSON_CreateString(libs[i].vid));
            DravJsonText longer(cJSON_Print(array.get()));
            if (longer && strlen(longer.get()) > kErrStatusMax) {
                break;
            }
            text = std::move(longer);
        }
        if (!text) {
            return DRAV_E_MEMORY;
        }
        const size_t textLength = strlen(text.get());
        if (buffer != nullptr) {
            memcpy(buffer, text.get(), textLength + 1);
        }
        *length = static_cast<uint32_t>(textLength);
        return DRAV_OK;
    });
}

uint32_t DRAV_C_ukey_detection_parseInfoWithKSN(const char* keySN, uint32_t* type, char* library,
                                                char* serial) {
    return drav_c_barrier<uint32_t>(DRAV_E_MEMORY, [&]() -> uint32_t {
        if (keySN == nullptr || type == nullptr || library == nullptr || serial == nullptr ||
            strnlen(keySN, kKeySnMax + 1) > kKeySnMax) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        DravConfig config;
        const uint32_t rc = l_get_ukey_cfg_params(&config);
        if (rc != DRAV_OK) {
            return rc;
        }
        for (const DRAV_UKEY_CFG& record : config.records) {
            const char* at = strstr(keySN, record.vid);
            if (at == nullptr) {
                continue;
            }
            const size_t vidLength = strlen(record.vid);
            if (strlen(at) > vidLength + 1) {
                drav_c_copyField(serial, DRAV_PATH_SIZE, at + vidLength + 1);
            }
            *type = record.type;
            drav_c_copyField(library, DRAV_PATH_SIZE, record.skfLib);
            break;
        }
        return DRAV_OK;
    });
}

DravTokenListed drav_c_tokenListed(void* module, const char* serial) {
    bool found = false;
    const Listing listing =
        l_forEachToken(module, [&](const DEVINFO& info) { found |= l_serial(info) == serial; });
    if (found) {
        return DravTokenListed::kYes;
    }
    return listing == Listing::kComplete ? DravTokenListed::kNo : DravTokenListed::kUnknown;
}
